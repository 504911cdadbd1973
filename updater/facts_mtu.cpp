// eth0's MTU: in the running kernel on fast links, and always in the settings.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/net.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "updater/common/log.h"
#include "updater/facts.h"

namespace {

constexpr int kMtuSettleSeconds = 5;

// The MTUs an Ethernet interface can take: IPv4's least and the largest a
// frame length field allows.
constexpr int kMtuMin = 68;
constexpr int kMtuMax = 65535;

bool IsFastLink(int mbps) { return mbps == 1000 || mbps == 10000; }

// Sets "<if>_mtu" in the settings file.
bool RecordMtu(const std::string &ifname, const char *szValue) {
    char key[21];
    std::snprintf(key, sizeof key, "%s_mtu", ifname.c_str());
    if (QLIBCFileSetKeyValue(QLIB_INFO_FILE, key, szValue, "%s=\"%s\"\n") < 0) {
        UPDT_LOG(LOG_ERR, "Failed to set %s MTU config value[0x%04X %s:%d]", ifname.c_str(), QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return false;
    }
    return true;
}

}  // namespace

int QUILNetConfSetMTUValue(const char *szValue, const char *szIf) {
    bool isVlan = false;
    std::string parent;
    if (szValue == nullptr || szIf == nullptr || !platform::VlanParent(szIf, &isVlan, &parent)) {
        return 0;
    }
    if (QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_EX | QLIB_LOCK_NB, 5) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to lock quilinfo [0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    int result = 0;
    if (isVlan && !RecordMtu(parent, szValue)) {
        result = -1;
    }
    if (!RecordMtu(szIf, szValue)) {
        result = -1;
    }
    if (QLIBCFileUnlock(QLIB_LOCK_QUILINFO) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to unlock quilinfo[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    return result;
}

int QUILNetSetMTUValue(const char *szValue, const char *szIf) {
    if (szValue == nullptr || szIf == nullptr) {
        return -1;
    }
    // The value comes from the settings file: one that is no MTU is neither
    // set on the link nor recorded again.
    const std::optional<int> mtu = qlib::ParseNumber<int>(szValue, kMtuMin, kMtuMax);
    if (!mtu) {
        UPDT_LOG(LOG_ERR, "Bad MTU Value [%s] of %s", szValue, szIf);
        return -1;
    }
    int result = 0;
    int mbps = 0;
    if (!platform::LinkSpeed(szIf, &mbps)) {
        UPDT_LOG(LOG_ERR, "Can not get EthInfo(%X).", QLIBCErrGet());
        mbps = 100;
        result = -1;
    }
    if (IsFastLink(mbps)) {
        if (!platform::SetMtu(szIf, *mtu)) {
            UPDT_LOG(LOG_ERR, "Failed to ifconfig MTU Value(0x%04X)", QLIBCErrGet());
            result = -1;
        }
        sleep(kMtuSettleSeconds);
    }
    if (QUILNetConfSetMTUValue(szValue, szIf) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to ifconfig MTU Value(0x%04X)", QLIBCErrGet());
        return -1;
    }
    return result;
}
