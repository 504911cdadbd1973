// The upgrade tables, in the order in which their rows run. A new step is
// appended at the end of its table.
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/backup.h"
#include "updater/upgrade/upgrade.h"

const UPGRADE_ENTRY gUpgradeMainTable[] = {
    {552, UpdateRsyncdSecrets, kEventBeforeServiceStart},               // 2
    {555, UpdateSmmspGroup, kEventBeforeServiceStart},                  // 3
    {681, UpdateLocalbkp, kEventBeforeServiceStart},                 // 4
    {1587, UpdateDelS2SEntryFromCrontab, kEventBeforeServiceStart},  // 14
    {1598, UpgradeNetBackupDataFormat, kEventBeforeServiceStart},    // 17
    {1518, UpdateAddAdminGroup, kEventBeforeServiceStart},              // 23
    {0, UpdateCrondConf, kEventBeforeServiceStart},                  // 27
    {770, UpdatePasswdUserHomePathSet, kEventBeforeServiceStart},       // 30
    {770, UpdateUserConfInit, kEventBeforeServiceStart},                // 31
    {1527, UpdateQuilUserAppPrivilegeInit, kEventBeforeServiceStart},   // 32
    {2004, RemoveFileDeckPriv, kEventBeforeServiceStart},               // 33
    {775, UpdateCreateMailDeckUsers, kEventBeforeServiceStart},         // 34
    {1073, UpdateRemoveShadowWorldRead, kEventBeforeServiceStart},      // 41
    {1100, UpdateAddRsyncCharSetInfo, kEventBeforeServiceStart},     // 43
    {1237, UpdateNetBkp, kEventBeforeServiceStart},                     // 46
    {1565, UpdateNetbkpConfigServerName, kEventBeforeServiceStart},  // 47
    {1244, UpdateMigrateISCSIConf, kEventBeforeServiceStart},        // 50
    {1311, UpdateSchedPowerConfig, kEventBeforeScemdStart},          // 51
    {1869, UpdateRenewReservedIds, kEventBeforeServiceStart},           // 54
    {1918, UpdateFileSecKeys, kEventBeforeServiceStart},                // 56
    {2140, UpdateSmbAdminUsers, kEventBeforeServiceStart},              // 59
    {2156, UpdateAutoUpdateSchedule, kEventBeforeServiceStart},      // 61
    {2173, UpdateBkpSharesToFolders, kEventBeforeServiceStart},      // 64
    {2178, UpdateEventPassToCrypted, kEventBeforeServiceStart},         // 66
    {2198, UpdateRemoveSystemUsersFromSmbpasswd, kEventBeforeServiceStart},  // 67
    {2205, UpdateEventPassCrypt, kEventBeforeServiceStart},             // 69
    {2205, UpdateSMSPassCrypt, kEventBeforeServiceStart},               // 70
    {0, nullptr, kEventAll},
};

const UPGRADE_ENTRY gUpgradeMigrationTable[] = {
    {0, nullptr, kEventAll},
};
