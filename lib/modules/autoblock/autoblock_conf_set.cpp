// Writes the blocking rule into the system settings and asks the network
// services to apply it.
#include <string>

#include "autoblock/autoblock_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"

namespace {

// The network-service layer's event and action for a changed rule.
constexpr int kNetServiceEvent = 16;
constexpr int kNetServiceActionAutoBlock = 4;

// Puts the values that differ from the current ones into the hash.
int ChangedValues(const QUILAUTOBLOCKCONF &now, const QUILAUTOBLOCKCONF &wanted, QLIBSZHASH **hash) {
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
        if (field.current != field.value &&
            QLIBCSzHashSetValue(hash, field.key, std::to_string(field.value).c_str()) < 0) {
            return -1;
        }
    }
    return 0;
}

int WriteValues(QLIBSZHASH *changed) {
    using namespace quil::autoblock;
    if (QLIBCFileLock(kSettingsExclusive, kSettingsLockSeconds) != 0) {
        return -1;
    }
    const int written = QLIBCFileSetKeys(platform::Resolve(QLIB_INFO_FILE).c_str(), changed, nullptr, "%s=\"%s\"\n");
    const int released = QLIBCFileUnlock(QLIB_LOCK_QUILINFO);
    if (written < 0) {
        platform::Log(LOG_ERR, "%s:%d QLIBCFileSetKeys() failed!! szFile=[%s], quilerr=[0x%04X]", QLIB_MODULE,
                      __LINE__, QLIB_INFO_FILE, QLIBCErrGet());
        return -1;
    }
    return released == 0 ? 0 : -1;
}

}  // namespace

int QUILAutoBlockConfSet(const QUILAUTOBLOCKCONF *pConf) {
    if (QLIB_BAD_ARG(pConf != nullptr, 0)) {
        return -1;
    }
    QUILAUTOBLOCKCONF current{};
    if (QUILAutoBlockConfGet(&current) != 0) {
        platform::Log(LOG_ERR,
                      "%s:%d Fail to get original auto block configuration from /etc/quilinfo.conf, quilerr=[0x%04X]",
                      QLIB_MODULE, __LINE__, QLIBCErrGet());
        return -1;
    }
    qlib::kv::HashBlock changed(QLIBCSzHashAlloc(256));
    if (!changed || ChangedValues(current, *pConf, changed.address()) != 0) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    if (changed->nItem > 0 && WriteValues(changed.get()) != 0) {
        return -1;
    }
    const std::string request = "netservice\t" + std::to_string(kNetServiceEvent) + "\t" +
                                std::to_string(kNetServiceActionAutoBlock);
    if (const int code = quil::autoblock::SpoolAppend(request); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}
