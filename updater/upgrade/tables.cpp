// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/backup.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {681, UpdateLocalbkp, kEventBeforeServiceStart},                 // 4
    {1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart},  // 14
    {1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart},    // 17
    {0, UpdateCrondConf, kEventBeforeServiceStart},                  // 27
    {1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart},     // 43
    {1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart},  // 47
    {1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart},        // 50
    {1311, UpdateSchedPowerConfig, kEventBeforeScemdStart},          // 51
    {2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart},      // 61
    {2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart},      // 64
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, nullptr, kEventAll},
};
