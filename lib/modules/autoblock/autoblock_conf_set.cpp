// Writes the blocking rule into the system settings and asks the network
// services to apply it.
#include <string>

#include "autoblock/autoblock_internal.h"
#include "platform/log.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/settings.h"

namespace {

// The network-service layer's event and action for a changed rule.
constexpr int kNetServiceEvent = 16;
constexpr int kNetServiceActionAutoBlock = 4;

// Puts the values that differ from the current ones into the batch.
void ChangedValues(const QUILAUTOBLOCKCONF &now, const QUILAUTOBLOCKCONF &wanted, qlib::settings::Batch *batch) {
    const struct {
        const char *key;
        int current;
        int value;
    } fields[] = {
        {"autoblock_attempts", now.attempts, wanted.attempts},
        {"autoblock_attempt_min", now.minutes, wanted.minutes},
        {"autoblock_expriedday", now.expireDays, wanted.expireDays},
    };
    for (const auto &field : fields) {
        if (field.current != field.value) {
            batch->Set(field.key, std::to_string(field.value));
        }
    }
}

}  // namespace

int QUILAutoBlockConfSet(const QUILAUTOBLOCKCONF *pConf) {
    if (QLIB_BAD_ARG(pConf != nullptr, 0)) {
        return -1;
    }
    qlib::settings::Batch none;
    return quil::autoblock::ConfSet(*pConf, none);
}

namespace quil::autoblock {

int ConfSet(const QUILAUTOBLOCKCONF &conf, qlib::settings::Batch &also) {
    QUILAUTOBLOCKCONF current{};
    if (QUILAutoBlockConfGet(&current) != 0) {
        platform::Log(LOG_ERR,
                      "%s:%d Fail to get original auto block configuration from /etc/quilinfo.conf, quilerr=[0x%04X]",
                      QLIB_MODULE, __LINE__, QLIBCErrGet());
        return -1;
    }
    ChangedValues(current, conf, &also);
    // The request makes the network services read the settings: they are in
    // place first, also when a write-behind scope holds writes back.
    if (also.Apply() < 0 || qlib::settings::Flush() < 0) {
        platform::Log(LOG_ERR, "%s:%d QLIBCFileSetKeys() failed!! szFile=[%s], quilerr=[0x%04X]", QLIB_MODULE,
                      __LINE__, QLIB_INFO_FILE, QLIBCErrGet());
        return -1;
    }
    const std::string request = "netservice\t" + std::to_string(kNetServiceEvent) + "\t" +
                                std::to_string(kNetServiceActionAutoBlock);
    if (const int code = SpoolAppend(request); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}

}  // namespace quil::autoblock
