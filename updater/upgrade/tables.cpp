// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/backup.h"
#include "updater/upgrade/migration.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    UPGRADE_ROW(681, UpdateLocalbkp, kEventBeforeServiceStart),  // 4
    UPGRADE_ROW(1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart),  // 14
    UPGRADE_ROW(1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart),  // 17
    UPGRADE_ROW(0, UpdateCrondConf, kEventBeforeServiceStart),  // 27
    UPGRADE_ROW(1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart),  // 43
    UPGRADE_ROW(1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart),  // 47
    UPGRADE_ROW(1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart),  // 50
    UPGRADE_ROW(1311, UpdateSchedPowerConfig, kEventBeforeScemdStart),  // 51
    UPGRADE_ROW(2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart),  // 61
    UPGRADE_ROW(2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart),  // 64
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    UPGRADE_ROW(0, MigrateSetConfigureToNo, kEventBeforeSpaceAssemble),
    UPGRADE_ROW(0, MigrateCheckQuilLog, kEventBeforeServiceStart),
    UPGRADE_ROW(0, MigrateCheckInfoMaxLanPort, kEventBeforeNetworkStart),
    UPGRADE_ROW(0, MigrateCheckPciWifi, kEventBeforeNetworkStart),
    {0, nullptr, kEventAll},
};
