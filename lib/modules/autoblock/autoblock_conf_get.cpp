// Reads the blocking rule from the system settings.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "autoblock/autoblock_internal.h"
#include "platform/log.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"

namespace {

struct ConfKey {
    const char *key;
    int QUILAUTOBLOCKCONF::*field;
    int max;
};

constexpr ConfKey kConfKeys[] = {
    {"autoblock_attempts", &QUILAUTOBLOCKCONF::attempts, 9999},
    {"autoblock_attempt_min", &QUILAUTOBLOCKCONF::minutes, 9999999},
    {"autoblock_expriedday", &QUILAUTOBLOCKCONF::expireDays, 9999},
};

// Reads the keys under one hold of the settings lock. 0 or -1.
int ReadKeys(QUILAUTOBLOCKCONF *pConf) {
    std::vector<std::string> keys;
    for (const ConfKey &key : kConfKeys) {
        keys.emplace_back(key.key);
    }
    const std::vector<qlib::KeyRead> values = qlib::settings::GetMany(keys);
    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].unreadable()) {
            return -1;
        }
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const ConfKey &key = kConfKeys[i];
        // Read as atoi reads it, at most the key's limit, however long the
        // number (one beyond 64 bits counts as absent).
        const long long number =
            values[i].found() ? qlib::ParseLeadingNumber<long long>(values[i].value().c_str()).value_or(0) : 0;
        pConf->*key.field = static_cast<int>(std::clamp<long long>(number, INT_MIN, key.max));
    }
    return 0;
}

}  // namespace

int QUILAutoBlockConfGet(QUILAUTOBLOCKCONF *pConf) {
    if (QLIB_BAD_ARG(pConf != nullptr, 0)) {
        return -1;
    }
    if (ReadKeys(pConf) != 0) {
        platform::Log(LOG_ERR, "%s:%d Fail to read the rule!! file=[%s], quilerr=[0x%04X]", QLIB_MODULE, __LINE__,
                      QLIB_INFO_FILE, QLIBCErrGet());
        return -1;
    }
    return 0;
}
