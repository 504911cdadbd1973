// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/backup.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {681, UpdateLocalbkp, kEventBeforeServiceStart},                 // 4
    {1320, UpgradePHPUserSetting, kEventBeforeServiceStart},                // 5
    {1403, UpdatePHPUserSettingDisplayErrors, kEventBeforeServiceStart},    // 6
    {1521, UpdateAddNewPathToOpenBaseDir, kEventBeforeServiceStart},        // 7
    {1537, UpdateHttpsSetting, kEventBeforeServiceStart},                   // 8
    {1540, UpdateForceEnablePdoPgsql, kEventBeforeServiceStart},            // 9
    {1565, UpdatePHPUserSettingSafeModeExecDir, kEventBeforeServiceStart},  // 10
    {1806, UpdateAddEtcDefToOpenBaseDir, kEventBeforeServiceStart},         // 11
    {1806, UpdateForceEnableMbstring, kEventBeforeServiceStart},            // 12
    {1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart},  // 14
    {1593, UpdateUsrQuilEtcPreference, kEventBeforeServiceStart},           // 15
    {807, UpgradeCodePage, kEventBeforeServiceStart},                       // 16
    {1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart},    // 17
    {1507, UpdateDefaultFanSpeedType, kEventBeforeServiceStart},            // 18
    {1523, UpdateGenerateNewThumbnails, kEventBeforeServiceStart},          // 19
    {702, UpdatePhotoEadirPrivilege, kEventBeforeServiceStart},             // 20
    {1499, UpdateDropMediaDB, kEventBeforeServiceStart},                    // 21
    {882, UpdateBackupPgSqlDB, kEventBeforeServiceStart},                   // 22
    {0, UpdateUnlinkManUtil, kEventBeforeServiceStart},                     // 25
    {0, UpdateUnlinkOldPHPConf, kEventBeforeServiceStart},                  // 26
    {0, UpdateCrondConf, kEventBeforeServiceStart},                  // 27
    {887, UpdateSqueezeCenter, kEventBeforeServiceStart},                   // 39
    {902, UpdateRemoveMailTestKey, kEventBeforeServiceStart},               // 40
    {1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart},     // 43
    {1312, UpgradeEA, kEventBeforeServiceStart},                            // 45
    {1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart},  // 47
    {1233, UpdateMovePgSQL, kEventBeforeServiceStart},                      // 48
    {1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart},        // 50
    {1311, UpdateSchedPowerConfig, kEventBeforeScemdStart},          // 51
    {1835, UpdateForceEnableCurl, kEventBeforeServiceStart},                // 52
    {2134, UpdateDisableZendGuardLoader, kEventBeforeServiceStart},         // 58
    {2150, UpdateDisablePHPIntl, kEventBeforeServiceStart},                 // 60
    {2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart},      // 61
    {2170, UpdateMoveServerCACert, kEventBeforeServiceStart},               // 63
    {2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart},      // 64
    {2177, UpdateApacheAltPortConf, kEventBeforeServiceStart},              // 65
    {2201, UpdateRemovePackageRcScripts, kEventBeforeServiceStart},         // 68
    {2534, UpgradeRecycleBinConf, kEventBeforeServiceStart},                // 73
    {2558, UpdateBackupMailServerConf, kEventBeforeServiceStart},           // 74
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, nullptr, kEventAll},
};
