// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/migration.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, MigrateSetConfigureToNo, kEventBeforeSpaceAssemble},
    {0, MigrateCheckQuilLog, kEventBeforeServiceStart},
    {0, MigrateCheckInfoMaxLanPort, kEventBeforeNetworkStart},
    {0, MigrateCheckPciWifi, kEventBeforeNetworkStart},
    {0, nullptr, kEventAll},
};
