// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/network.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {659, UpdateFTPPassivePortRange, kEventBeforeServiceStart},  // 1
    {1568, UpdateNTPServer, kEventBeforeServiceStart},  // 13
    {1525, UpdateFirewallConf, kEventBeforeServiceStart},  // 24
    {0, UpdateTimezone, kEventBeforeServiceStart},  // 28
    {547, UpdateMTUKey, kEventBeforeNetworkStart},  // 29
    {865, UpgradeBondMTUKey, kEventBeforeNetworkStart},  // 35
    {867, UpdateConvertFTPWriteOnly, kEventBeforeServiceStart},  // 36
    {886, UpdateRemoveALB, kEventBeforeServiceStart},  // 37
    {886, UpdateConvertFTPBlockIP, kEventBeforeServiceStart},  // 38
    {1074, UpdateAddRunTelnetInQuilinfo, kEventBeforeServiceStart},  // 42
    {1213, UpdateIPsdenyforIPv6, kEventBeforeServiceStart},  // 44
    {1239, UpdateSNMPConfigforIPv6, kEventBeforeServiceStart},  // 49
    {1891, UpdateRenamePPPoEFirewallConf, kEventBeforeServiceStart},  // 53
    {1911, UpdateTimezoneEkaterinburg, kEventBeforeServiceStart},  // 55
    {2123, UpdateFirewallServiceRecords, kEventBeforeServiceStart},  // 57
    {2157, UpdateUPnPRouterConf, kEventBeforeServiceStart},  // 62
    {2520, UpdateNtpToNtpd, kEventBeforeServiceStart},  // 71
    {2532, UpdateSNMPLocalCommunity, kEventBeforeServiceStart},  // 72
    {2615, UpdateNtpdToNtpClient, kEventBeforeServiceStart},  // 75
    {2615, UpdateDomainDNS, kEventBeforeServiceStart},  // 76
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, nullptr, kEventAll},
};
