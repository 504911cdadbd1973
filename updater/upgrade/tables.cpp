// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/backup.h"
#include "updater/upgrade/migration.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"
#include "updater/upgrade/upgrade.h"

// Upgrade steps in table order, each row giving the build that introduced the step (0 for any
// build, per the header), the step and the boot event it waits for. UPGRADE_ROW also records the
// step's own name for reports. The trailing "// n" numbers are referred to elsewhere (the PHP
// steps speak of "row 6"), so rows are appended rather than inserted. Builds are not sorted: row
// 13 (1568) follows two rows of 1806. Rows 5 and 10 copy settings out of the old "php.ini" and row
// 26 then flushes the user settings and removes that file, so row 26 must stay after them. The {0,
// nullptr, kEventAll} row ends the table.
const UPGRADE_ENTRY gUpgradeMainTable[] = {
    UPGRADE_ROW(659, UpdateFTPPassivePortRange, kEventBeforeServiceStart),  // 1
    UPGRADE_ROW(552, UpdateRsyncdSecrets, kEventBeforeServiceStart),  // 2
    UPGRADE_ROW(555, UpdateSmmspGroup, kEventBeforeServiceStart),  // 3
    UPGRADE_ROW(681, UpdateLocalbkp, kEventBeforeServiceStart),  // 4
    UPGRADE_ROW(1320, UpgradePHPUserSetting, kEventBeforeServiceStart),  // 5
    UPGRADE_ROW(1403, UpdatePHPUserSettingDisplayErrors, kEventBeforeServiceStart),  // 6
    UPGRADE_ROW(1521, UpdateAddNewPathToOpenBaseDir, kEventBeforeServiceStart),  // 7
    UPGRADE_ROW(1537, UpdateHttpsSetting, kEventBeforeServiceStart),  // 8
    UPGRADE_ROW(1540, UpdateForceEnablePdoPgsql, kEventBeforeServiceStart),  // 9
    UPGRADE_ROW(1565, UpdatePHPUserSettingSafeModeExecDir, kEventBeforeServiceStart),  // 10
    UPGRADE_ROW(1806, UpdateAddEtcDefToOpenBaseDir, kEventBeforeServiceStart),  // 11
    UPGRADE_ROW(1806, UpdateForceEnableMbstring, kEventBeforeServiceStart),  // 12
    UPGRADE_ROW(1568, UpdateNTPServer, kEventBeforeServiceStart),  // 13
    UPGRADE_ROW(1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart),  // 14
    UPGRADE_ROW(1593, UpdateUsrQuilEtcPreference, kEventBeforeServiceStart),  // 15
    UPGRADE_ROW(807, UpgradeCodePage, kEventBeforeServiceStart),  // 16
    UPGRADE_ROW(1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart),  // 17
    UPGRADE_ROW(1507, UpdateDefaultFanSpeedType, kEventBeforeServiceStart),  // 18
    UPGRADE_ROW(1523, UpdateGenerateNewThumbnails, kEventBeforeServiceStart),  // 19
    UPGRADE_ROW(702, UpdatePhotoEadirPrivilege, kEventBeforeServiceStart),  // 20
    UPGRADE_ROW(1499, UpdateDropMediaDB, kEventBeforeServiceStart),  // 21
    UPGRADE_ROW(882, UpdateBackupPgSqlDB, kEventBeforeServiceStart),  // 22
    UPGRADE_ROW(1518, UpdateAddAdminGroup, kEventBeforeServiceStart),  // 23
    UPGRADE_ROW(1525, UpdateFirewallConf, kEventBeforeServiceStart),  // 24
    UPGRADE_ROW(0, UpdateUnlinkManUtil, kEventBeforeServiceStart),  // 25
    UPGRADE_ROW(0, UpdateUnlinkOldPHPConf, kEventBeforeServiceStart),  // 26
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
    UPGRADE_ROW(887, UpdateSqueezeCenter, kEventBeforeServiceStart),  // 39
    UPGRADE_ROW(902, UpdateRemoveMailTestKey, kEventBeforeServiceStart),  // 40
    UPGRADE_ROW(1073, UpdateRemoveShadowWorldRead, kEventBeforeServiceStart),  // 41
    UPGRADE_ROW(1074, UpdateAddRunTelnetInQuilinfo, kEventBeforeServiceStart),  // 42
    UPGRADE_ROW(1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart),  // 43
    UPGRADE_ROW(1213, UpdateIPsdenyforIPv6, kEventBeforeServiceStart),  // 44
    UPGRADE_ROW(1312, UpgradeEA, kEventBeforeServiceStart),  // 45
    UPGRADE_ROW(1237, UpdateNetBkp, kEventBeforeServiceStart),  // 46
    UPGRADE_ROW(1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart),  // 47
    UPGRADE_ROW(1233, UpdateMovePgSQL, kEventBeforeServiceStart),  // 48
    UPGRADE_ROW(1239, UpdateSNMPConfigforIPv6, kEventBeforeServiceStart),  // 49
    UPGRADE_ROW(1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart),  // 50
    UPGRADE_ROW(1311, UpdateSchedPowerConfig, kEventBeforeScemdStart),  // 51
    UPGRADE_ROW(1835, UpdateForceEnableCurl, kEventBeforeServiceStart),  // 52
    UPGRADE_ROW(1891, UpdateRenamePPPoEFirewallConf, kEventBeforeServiceStart),  // 53
    UPGRADE_ROW(1869, UpdateRenewReservedIds, kEventBeforeServiceStart),  // 54
    UPGRADE_ROW(1911, UpdateTimezoneEkaterinburg, kEventBeforeServiceStart),  // 55
    UPGRADE_ROW(1918, UpdateFileSecKeys, kEventBeforeServiceStart),  // 56
    UPGRADE_ROW(2123, UpdateFirewallServiceRecords, kEventBeforeServiceStart),  // 57
    UPGRADE_ROW(2134, UpdateDisableZendGuardLoader, kEventBeforeServiceStart),  // 58
    UPGRADE_ROW(2140, UpdateSmbAdminUsers, kEventBeforeServiceStart),  // 59
    UPGRADE_ROW(2150, UpdateDisablePHPIntl, kEventBeforeServiceStart),  // 60
    UPGRADE_ROW(2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart),  // 61
    UPGRADE_ROW(2157, UpdateUPnPRouterConf, kEventBeforeServiceStart),  // 62
    UPGRADE_ROW(2170, UpdateMoveServerCACert, kEventBeforeServiceStart),  // 63
    UPGRADE_ROW(2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart),  // 64
    UPGRADE_ROW(2177, UpdateApacheAltPortConf, kEventBeforeServiceStart),  // 65
    UPGRADE_ROW(2178, UpdateEventPassToCrypted, kEventBeforeServiceStart),  // 66
    UPGRADE_ROW(2198, UpdateRemoveSystemUsersFromSmbpasswd, kEventBeforeServiceStart),  // 67
    UPGRADE_ROW(2201, UpdateRemovePackageRcScripts, kEventBeforeServiceStart),  // 68
    UPGRADE_ROW(2205, UpdateEventPassCrypt, kEventBeforeServiceStart),  // 69
    UPGRADE_ROW(2205, UpdateSMSPassCrypt, kEventBeforeServiceStart),  // 70
    UPGRADE_ROW(2520, UpdateNtpToNtpd, kEventBeforeServiceStart),  // 71
    UPGRADE_ROW(2532, UpdateSNMPLocalCommunity, kEventBeforeServiceStart),  // 72
    UPGRADE_ROW(2534, UpgradeRecycleBinConf, kEventBeforeServiceStart),  // 73
    UPGRADE_ROW(2558, UpdateBackupMailServerConf, kEventBeforeServiceStart),  // 74
    UPGRADE_ROW(2615, UpdateNtpdToNtpClient, kEventBeforeServiceStart),  // 75
    UPGRADE_ROW(2615, UpdateDomainDNS, kEventBeforeServiceStart),  // 76
    {0, nullptr, kEventAll},
};

// Migration steps, all with build 0 and each tied to a boot event. The events differ row by row,
// so table order decides the order only among rows of the same event. Like the main table, it ends
// at the row without a step.
const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    UPGRADE_ROW(0, MigrateSetConfigureToNo, kEventBeforeSpaceAssemble),
    UPGRADE_ROW(0, MigrateCheckQuilLog, kEventBeforeServiceStart),
    UPGRADE_ROW(0, MigrateCheckInfoMaxLanPort, kEventBeforeNetworkStart),
    UPGRADE_ROW(0, MigrateCheckDomainConf, kEventBeforeSpaceAssemble),
    UPGRADE_ROW(0, MigrateCheckPciWifi, kEventBeforeNetworkStart),
    {0, nullptr, kEventAll},
};
