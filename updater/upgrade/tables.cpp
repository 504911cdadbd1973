// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/migration.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    UPGRADE_ROW(0, MigrateSetConfigureToNo, kEventBeforeSpaceAssemble),
    UPGRADE_ROW(0, MigrateCheckQuilLog, kEventBeforeServiceStart),
    UPGRADE_ROW(0, MigrateCheckInfoMaxLanPort, kEventBeforeNetworkStart),
    UPGRADE_ROW(0, MigrateCheckPciWifi, kEventBeforeNetworkStart),
    {0, nullptr, kEventAll},
};
