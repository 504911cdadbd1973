// The upgrade tables as a whole: every row, in the order the rows run, with
// its build, step and event, so that a row moved, dropped or added shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/upgrade/upgrade.h"

namespace {

// One table row in comparable form; the defaulted == compares build, step name and event, so a
// failure shows which field differs.
struct Row {
    int32_t build;
    std::string step;
    int32_t event;

    bool operator==(const Row &) const = default;
};

// Lets gtest print a differing row readably.
std::ostream &operator<<(std::ostream &out, const Row &row) {
    return out << "{" << row.build << ", " << row.step << ", " << row.event << "}";
}

std::vector<Row> RowsOf(const UPGRADE_ENTRY *table) {
    std::vector<Row> rows;
    // The table ends at the first entry whose step is null; that entry is not copied, and a table
    // without one would be read past its end. A null name becomes "".
    for (const UPGRADE_ENTRY *entry = table; entry->step != nullptr; ++entry) {
        rows.push_back({entry->build, entry->name != nullptr ? entry->name : "", entry->event});
    }
    return rows;
}

TEST(UpgradeTables, MainTableRowsInTheirOrder) {
    // Rows run in table order, not build order: 1568 follows the two rows of 1806 and 807 follows
    // 1593, and the build-0 rows sit mid-table, so sorting or regrouping the table fails this
    // test.
    const std::vector<Row> expected = {
        {659, "UpdateFTPPassivePortRange", 4},
        {552, "UpdateRsyncdSecrets", 4},
        {555, "UpdateSmmspGroup", 4},
        {681, "UpdateLocalbkp", 4},
        {1320, "UpgradePHPUserSetting", 4},
        {1403, "UpdatePHPUserSettingDisplayErrors", 4},
        {1521, "UpdateAddNewPathToOpenBaseDir", 4},
        {1537, "UpdateHttpsSetting", 4},
        {1540, "UpdateForceEnablePdoPgsql", 4},
        {1565, "UpdatePHPUserSettingSafeModeExecDir", 4},
        {1806, "UpdateAddEtcDefToOpenBaseDir", 4},
        {1806, "UpdateForceEnableMbstring", 4},
        {1568, "UpdateNTPServer", 4},
        {1587, "UpdateDelS2SEntryFromCrontab", 4},
        {1593, "UpdateUsrQuilEtcPreference", 4},
        {807, "UpgradeCodePage", 4},
        {1598, "UpgradeNetBackupDataFormat", 4},
        {1507, "UpdateDefaultFanSpeedType", 4},
        {1523, "UpdateGenerateNewThumbnails", 4},
        {702, "UpdatePhotoEadirPrivilege", 4},
        {1499, "UpdateDropMediaDB", 4},
        {882, "UpdateBackupPgSqlDB", 4},
        {1518, "UpdateAddAdminGroup", 4},
        {1525, "UpdateFirewallConf", 4},
        {0, "UpdateUnlinkManUtil", 4},
        {0, "UpdateUnlinkOldPHPConf", 4},
        {0, "UpdateCrondConf", 4},
        {0, "UpdateTimezone", 4},
        {547, "UpdateMTUKey", 1},
        {770, "UpdatePasswdUserHomePathSet", 4},
        {770, "UpdateUserConfInit", 4},
        {1527, "UpdateQuilUserAppPrivilegeInit", 4},
        {2004, "RemoveFileDeckPriv", 4},
        {775, "UpdateCreateMailDeckUsers", 4},
        {865, "UpgradeBondMTUKey", 1},
        {867, "UpdateConvertFTPWriteOnly", 4},
        {886, "UpdateRemoveALB", 4},
        {886, "UpdateConvertFTPBlockIP", 4},
        {887, "UpdateSqueezeCenter", 4},
        {902, "UpdateRemoveMailTestKey", 4},
        {1073, "UpdateRemoveShadowWorldRead", 4},
        {1074, "UpdateAddRunTelnetInQuilinfo", 4},
        {1100, "UpdateAddRsyncCharSetInfo", 4},
        {1213, "UpdateIPsdenyforIPv6", 4},
        {1312, "UpgradeEA", 4},
        {1237, "UpdateNetBkp", 4},
        {1565, "UpdateNetbkpConfigServerName", 4},
        {1233, "UpdateMovePgSQL", 4},
        {1239, "UpdateSNMPConfigforIPv6", 4},
        {1244, "UpdateMigrateISCSIConf", 4},
        {1311, "UpdateSchedPowerConfig", 3},
        {1835, "UpdateForceEnableCurl", 4},
        {1891, "UpdateRenamePPPoEFirewallConf", 4},
        {1869, "UpdateRenewReservedIds", 4},
        {1911, "UpdateTimezoneEkaterinburg", 4},
        {1918, "UpdateFileSecKeys", 4},
        {2123, "UpdateFirewallServiceRecords", 4},
        {2134, "UpdateDisableZendGuardLoader", 4},
        {2140, "UpdateSmbAdminUsers", 4},
        {2150, "UpdateDisablePHPIntl", 4},
        {2156, "UpdateAutoUpdateSchedule", 4},
        {2157, "UpdateUPnPRouterConf", 4},
        {2170, "UpdateMoveServerCACert", 4},
        {2173, "UpdateBkpSharesToFolders", 4},
        {2177, "UpdateApacheAltPortConf", 4},
        {2178, "UpdateEventPassToCrypted", 4},
        {2198, "UpdateRemoveSystemUsersFromSmbpasswd", 4},
        {2201, "UpdateRemovePackageRcScripts", 4},
        {2205, "UpdateEventPassCrypt", 4},
        {2205, "UpdateSMSPassCrypt", 4},
        {2520, "UpdateNtpToNtpd", 4},
        {2532, "UpdateSNMPLocalCommunity", 4},
        {2534, "UpgradeRecycleBinConf", 4},
        {2558, "UpdateBackupMailServerConf", 4},
        {2615, "UpdateNtpdToNtpClient", 4},
        {2615, "UpdateDomainDNS", 4},
    };
    const std::vector<Row> actual = RowsOf(gUpgradeMainTable);
    // Sizes are checked first so the loop indexes only rows present in both; each mismatch is
    // reported with its 1-based row number.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "row " << i + 1;
    }
}

TEST(UpgradeTables, MigrationTableRowsInTheirOrder) {
    // Every migration row has build 0, so only the event decides whether it runs.
    const std::vector<Row> expected = {
        {0, "MigrateSetConfigureToNo", kEventBeforeSpaceAssemble},
        {0, "MigrateCheckQuilLog", kEventBeforeServiceStart},
        {0, "MigrateCheckInfoMaxLanPort", kEventBeforeNetworkStart},
        {0, "MigrateCheckDomainConf", kEventBeforeSpaceAssemble},
        {0, "MigrateCheckPciWifi", kEventBeforeNetworkStart},
    };
    EXPECT_EQ(RowsOf(gUpgradeMigrationTable), expected);
}

// The names of a table's rows that run for a previous build at an event.
std::vector<std::string> Selected(const UPGRADE_ENTRY *table, int previousBuild, int event) {
    std::vector<std::string> names;
    for (const UPGRADE_ENTRY *entry = table; entry->step != nullptr; ++entry) {
        // Selection uses the same decision as the runner without calling any step, and keeps table
        // order.
        if (UPDTUpgradeEntrySelected(entry, previousBuild, event)) {
            names.emplace_back(entry->name);
        }
    }
    return names;
}

TEST(UpgradeTables, RowsSelectedByBuildAndEvent) {
    // From 2615 only rows of build 2615 or later qualify besides the four of build 0, and the
    // table has two of 2615 and none later.
    EXPECT_EQ(Selected(gUpgradeMainTable, 2615, kEventBeforeServiceStart),
              (std::vector<std::string>{"UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf",
                                        "UpdateTimezone", "UpdateNtpdToNtpClient", "UpdateDomainDNS"}));
    // From build 552 at "all": every row but the one of build 547.
    const std::vector<std::string> fromOld = Selected(gUpgradeMainTable, 552, kEventAll);
    // The table has 76 rows; the only build below 552 is 547, which leaves 75.
    EXPECT_EQ(fromOld.size(), 75u);
    EXPECT_EQ(std::count(fromOld.begin(), fromOld.end(), "UpdateMTUKey"), 0);
    // Above every build, before the network starts: no main row, two checks.
    EXPECT_TRUE(Selected(gUpgradeMainTable, 99999, kEventBeforeNetworkStart).empty());
    // The two migration checks bound to kEventBeforeNetworkStart are chosen, in table order.
    EXPECT_EQ(Selected(gUpgradeMigrationTable, 99999, kEventBeforeNetworkStart),
              (std::vector<std::string>{"MigrateCheckInfoMaxLanPort", "MigrateCheckPciWifi"}));
    // A negative previous build is above every build when read unsigned.
    EXPECT_EQ(Selected(gUpgradeMainTable, -5, kEventAll),
              (std::vector<std::string>{"UpdateUnlinkManUtil", "UpdateUnlinkOldPHPConf", "UpdateCrondConf",
                                        "UpdateTimezone"}));
}

}  // namespace
