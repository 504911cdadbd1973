// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, nullptr, kEventAll},
};
