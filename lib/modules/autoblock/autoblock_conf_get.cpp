// Reads the blocking rule from the system settings.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "autoblock/autoblock_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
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

int ReadKeys(QUILAUTOBLOCKCONF *pConf) {
    qlib::kv::ListBlock wanted(QLIBCSzListAlloc(256));
    qlib::kv::HashBlock values(QLIBCSzHashAlloc(512));
    if (!wanted || !values) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    for (const ConfKey &key : kConfKeys) {
        if (QLIBCSzListPush(wanted.address(), key.key) < 0) {
            return -1;
        }
    }
    if (QLIBCFileGetKeys(platform::Resolve(QLIB_INFO_FILE).c_str(), wanted.get(), values.address(), "=") < 0) {
        return -1;
    }
    for (const ConfKey &key : kConfKeys) {
        const char *value = QLIBCSzHashGetValue(values.get(), key.key);
        // Read as atoi reads it, at most the key's limit, however long the
        // number (one beyond 64 bits counts as absent).
        const long long number = value != nullptr ? qlib::ParseLeadingNumber<long long>(value).value_or(0) : 0;
        pConf->*key.field = static_cast<int>(std::clamp<long long>(number, INT_MIN, key.max));
    }
    return 0;
}

}  // namespace

int QUILAutoBlockConfGet(QUILAUTOBLOCKCONF *pConf) {
    if (QLIB_BAD_ARG(pConf != nullptr, 0)) {
        return -1;
    }
    using namespace quil::autoblock;
    if (QLIBCFileLock(kSettingsShared, kSettingsLockSeconds) != 0) {
        platform::Log(LOG_ERR, "%s:%d QLIBCFileLock() failed!! file=[%s], quilerr=[0x%04X]", QLIB_MODULE, __LINE__,
                      QLIB_INFO_FILE, QLIBCErrGet());
        return -1;
    }
    const int result = ReadKeys(pConf);
    QLIBCFileUnlock(QLIB_LOCK_QUILINFO);
    return result;
}
