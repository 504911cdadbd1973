// Interface, gateway and DNS steps.
#include <cstring>
#include <string>

#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/file.h"
#include "quil/network.h"
#include "updater/common/log.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

using network_steps::ErrorText;

namespace {

constexpr const char *kRouterConf = "/etc/portforward/router.conf";

// Sets router_type in the router's section, adding the section when the
// router is not listed yet. 0 or -1.
int SetRouterType(const char *gateway) {
    if (qlib::ReadSectionValue(kRouterConf, gateway, "router_type").found() || QLIBCErrGet() == QLIB_ERR_NOT_FOUND) {
        return QLIBCFileSetSectionValue(kRouterConf, gateway, "router_type", "upnp", "%s=%s\n");
    }
    QLIBSZHASH *section = QLIBCSzHashAlloc(256);
    if (section == nullptr) {
        return -1;
    }
    int result = QLIBCSzHashSetValue(&section, "router_type", "upnp") < 0 ? -1 : 0;
    if (result == 0 && QLIBCFileAddSection(kRouterConf, gateway, section, "%s=%s\n") < 0) {
        result = -1;
    }
    QLIBCSzHashFree(section);
    return result;
}

}  // namespace

// The value moves to the new key and the old key goes in one rewrite.
int UpdateMTUKey() {
    int result = 0;
    // An existing settings file that cannot be read (its lock not had) is a
    // failure; a missing one has no key to move.
    const qlib::KeyRead mtu = qlib::settings::Get("MTUValue");
    if ((mtu.unreadable() && QLIBCFileExist(QLIB_INFO_FILE) == 1) ||
        (mtu.found() && qlib::settings::Batch().Set("eth0_mtu", mtu.value()).Remove("MTUValue").Apply() < 0)) {
        UPDT_LOG(LOG_ERR, "Failed to update MTUValue in /etc/quilinfo.conf.%s", ErrorText().c_str());
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateMTUKey", result);
    return result;
}

int UpgradeBondMTUKey() {
    int result = 0;
    char first[32] = {};
    if (QUILNetIfEnum(QUIL_NET_IF_BOND, first, sizeof first) == 1 && std::strcmp(first, "bond0") == 0 &&
        qlib::settings::Get("bond0_mtu").absent()) {
        const qlib::KeyRead mtu = qlib::settings::Get("eth0_mtu");
        if (mtu.found() && qlib::settings::Set("bond0_mtu", mtu.value()) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to update [%s] in /etc/quilinfo.conf.", "bond0_mtu");
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpgradeBondMTUKey", result);
    return result;
}

int UpdateRemoveALB() {
    int mode = QUIL_LINK_AGGR_NONE;
    if (QUILNetLinkAggrGet("bond0", &mode) == 0 && mode == QUIL_LINK_AGGR_BALANCE_ALB &&
        QUILNetLinkAggrSet("bond0", QUIL_LINK_AGGR_ACTIVE_BACKUP) != 0) {
        UPDT_LOG(LOG_ERR, "%s, err: %d", "UPDTRemoveALB", -1);
        UPDT_LOG(LOG_ERR, "Failed to remove ALB");
        UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateRemoveALB", -1);
        return -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UPDTRemoveALB", 0);
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateRemoveALB", 0);
    return 0;
}

// A router not yet listed gets a section of its own.
int UpdateUPnPRouterConf() {
    if (!qlib::settings::IsYes("runupnpportmapping")) {
        return 0;
    }
    char gateway[16] = {};
    if (QUILNetDefaultGatewayGet(gateway, sizeof gateway) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to get default gateway.");
        return -1;
    }
    if (!QUILNetIsUsableIPv4(gateway) || std::strcmp(gateway, "0.0.0.0") == 0) {
        UPDT_LOG(LOG_ERR, "InValied Gateway IP [%s]", gateway);
        return -1;
    }
    if (SetRouterType(gateway) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to set section of [%s] in file[%s]", gateway, kRouterConf);
        return -1;
    }
    return 0;
}

// The old key goes with the server's own rewrite of the settings.
int UpdateDomainDNS() {
    const qlib::KeyRead server = qlib::settings::Get("domain_dns");
    if (!server.found()) {
        return 0;
    }
    qlib::settings::Batch dropKey;
    dropKey.Remove("domain_dns");
    if (quil::network::StaticDnsSet(server.value().c_str(), dropKey) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to set static DNS server %s %s", server.value().c_str(), ErrorText().c_str());
        return -1;
    }
    return 0;
}
