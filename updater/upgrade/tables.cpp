// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/accounts_secret_forms.h"
#include "updater/upgrade/backup.h"
#include "updater/upgrade/migration.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    UPGRADE_ROW(659, UpdateFTPPassivePortRange, kEventBeforeServiceStart),  // 1
    UPGRADE_ROW(552, UpdateRsyncdSecrets, kEventBeforeServiceStart),  // 2
    UPGRADE_ROW(555, UpdateSmmspGroup, kEventBeforeServiceStart),  // 3
    UPGRADE_ROW(681, UpdateLocalbkp, kEventBeforeServiceStart),  // 4
    UPGRADE_ROW(1568, UpdateNTPServer, kEventBeforeServiceStart),  // 13
    UPGRADE_ROW(1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart),  // 14
    UPGRADE_ROW(1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart),  // 17
    UPGRADE_ROW(1518, UpdateAddAdminGroup, kEventBeforeServiceStart),  // 23
    UPGRADE_ROW(1525, UpdateFirewallConf, kEventBeforeServiceStart),  // 24
    UPGRADE_ROW(0, UpdateCrondConf, kEventBeforeServiceStart),  // 27
    UPGRADE_ROW(0, UpdateTimezone, kEventBeforeServiceStart),  // 28
    UPGRADE_ROW(547, UpdateMTUKey, kEventBeforeNetworkStart),  // 29
    UPGRADE_ROW(770, UpdatePasswdUserHomePathSet, kEventBeforeServiceStart),  // 30
    UPGRADE_ROW(770, UpdateUserConfInit, kEventBeforeServiceStart),  // 31
    UPGRADE_ROW(1527, UpdateQuilUserAppPrivilegeInit, kEventBeforeServiceStart),  // 32
    UPGRADE_ROW(2004, RemoveFileDeckPriv, kEventBeforeServiceStart),  // 33
    UPGRADE_ROW(775, UpdateCreateMailDeckUsers, kEventBeforeServiceStart),  // 34
    UPGRADE_ROW(865, UpgradeBondMTUKey, kEventBeforeNetworkStart),  // 35
    UPGRADE_ROW(867, UpdateConvertFTPWriteOnly, kEventBeforeServiceStart),  // 36
    UPGRADE_ROW(886, UpdateRemoveALB, kEventBeforeServiceStart),  // 37
    UPGRADE_ROW(886, UpdateConvertFTPBlockIP, kEventBeforeServiceStart),  // 38
    UPGRADE_ROW(1073, UpdateRemoveShadowWorldRead, kEventBeforeServiceStart),  // 41
    UPGRADE_ROW(1074, UpdateAddRunTelnetInQuilinfo, kEventBeforeServiceStart),  // 42
    UPGRADE_ROW(1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart),  // 43
    UPGRADE_ROW(1213, UpdateIPsdenyforIPv6, kEventBeforeServiceStart),  // 44
    UPGRADE_ROW(1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart),  // 47
    UPGRADE_ROW(1239, UpdateSNMPConfigforIPv6, kEventBeforeServiceStart),  // 49
    UPGRADE_ROW(1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart),  // 50
    UPGRADE_ROW(1311, UpdateSchedPowerConfig, kEventBeforeScemdStart),  // 51
    UPGRADE_ROW(1891, UpdateRenamePPPoEFirewallConf, kEventBeforeServiceStart),  // 53
    UPGRADE_ROW(1869, UpdateRenewReservedIds, kEventBeforeServiceStart),  // 54
    UPGRADE_ROW(1911, UpdateTimezoneEkaterinburg, kEventBeforeServiceStart),  // 55
    UPGRADE_ROW(1918, UpdateFileSecKeys, kEventBeforeServiceStart),  // 56
    UPGRADE_ROW(2123, UpdateFirewallServiceRecords, kEventBeforeServiceStart),  // 57
    UPGRADE_ROW(2140, UpdateSmbAdminUsers, kEventBeforeServiceStart),  // 59
    UPGRADE_ROW(2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart),  // 61
    UPGRADE_ROW(2157, UpdateUPnPRouterConf, kEventBeforeServiceStart),  // 62
    UPGRADE_ROW(2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart),  // 64
    UPGRADE_ROW(2178, UpdateEventPassToCrypted, kEventBeforeServiceStart),  // 66
    UPGRADE_ROW(2198, UpdateRemoveSystemUsersFromSmbpasswd, kEventBeforeServiceStart),  // 67
    UPGRADE_ROW(2205, UpdateEventPassCrypt, kEventBeforeServiceStart),  // 69
    UPGRADE_ROW(2205, UpdateSMSPassCrypt, kEventBeforeServiceStart),  // 70
    UPGRADE_ROW(2520, UpdateNtpToNtpd, kEventBeforeServiceStart),  // 71
    UPGRADE_ROW(2532, UpdateSNMPLocalCommunity, kEventBeforeServiceStart),  // 72
    UPGRADE_ROW(2615, UpdateNtpdToNtpClient, kEventBeforeServiceStart),  // 75
    UPGRADE_ROW(2615, UpdateDomainDNS, kEventBeforeServiceStart),  // 76
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    UPGRADE_ROW(0, MigrateSetConfigureToNo, kEventBeforeSpaceAssemble),
    UPGRADE_ROW(0, MigrateCheckQuilLog, kEventBeforeServiceStart),
    UPGRADE_ROW(0, MigrateCheckInfoMaxLanPort, kEventBeforeNetworkStart),
    UPGRADE_ROW(0, MigrateCheckPciWifi, kEventBeforeNetworkStart),
    {0, nullptr, kEventAll},
};
