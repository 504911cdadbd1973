// eth0's MTU: in the running kernel on fast links, and always in the settings.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/net.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/settings.h"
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

// The settings key of an interface's MTU.
std::string MtuKey(const std::string &ifname) { return ifname + "_mtu"; }

}  // namespace

int QUILNetConfSetMTUValue(const char *szValue, const char *szIf) {
    bool isVlan = false;
    std::string parent;
    if (szValue == nullptr || szIf == nullptr || !platform::VlanParent(szIf, &isVlan, &parent)) {
        return 0;
    }
    // A VLAN's MTU is its parent's too: both keys in one rewrite.
    qlib::settings::Batch mtu;
    if (isVlan) {
        mtu.Set(MtuKey(parent), szValue);
    }
    mtu.Set(MtuKey(szIf), szValue);
    if (mtu.Apply() < 0) {
        UPDT_LOG(LOG_ERR, "Failed to set %s MTU config value[0x%04X %s:%d]", szIf, QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    return 0;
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
