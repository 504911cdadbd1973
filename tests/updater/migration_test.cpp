// The checks that run after the disks were moved into another appliance:
// settings taken from the new model's defaults, wireless settings dropped,
// event logs kept only when the old platform lays out data alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "updater/upgrade/migration.h"

namespace {

using driver_test::Appliance;
using driver_test::KeyValues;

// Every log kind's default file, as the log reader finds it.
const std::vector<std::string> kDefaultLogs = {
    "/var/log/quilsys.log",    "/var/log/quilman1.log",  "/var/log/quilconn.log", "/var/log/quilbackup.log",
    "/var/log/quilcopy.log",   "/var/log/quilnetbkp.log", "/var/log/quilsur.log",
};

// Each TEST_F gets a fresh fixture, but the table-driven tests below reuse app_ across cases, so
// every loop first removes what the previous case left behind.
class MigrationTest : public testing::Test {
protected:
    // The test fills all seven default logs before the step runs, so LogsLeft can only come out as
    // 0 (all removed) or 7 (all kept), unless the step treats some paths differently.
    void WriteLogs() const {
        for (const std::string &log : kDefaultLogs) {
            app_.Write(log, "old records\n");
        }
    }
    int LogsLeft() const {
        int left = 0;
        for (const std::string &log : kDefaultLogs) {
            left += app_.Exists(log) ? 1 : 0;
        }
        return left;
    }
    // The database control tool of the running system prints its alignment.
    void SetRunningAlignment(int alignment) const {
        // Any argument other than --dump-alignment makes the script exit with 1, so only that
        // query gets a number back.
        app_.WriteScript("/usr/quil/pgsql/bin/pg_controldata",
                         "[ \"$1\" = --dump-alignment ] || exit 1\necho " + std::to_string(alignment) + "\n");
    }
    // The old quilinfo.conf always holds the unique key alone, and an empty endian or alignment
    // leaves that file absent, which lets the cases cover the step both with and without those
    // files.
    void SetOldSystem(const std::string &unique, const std::string &endian, const std::string &alignment) const {
        app_.Write("/.old_patch_info/quilinfo.conf", KeyValues({{"unique", unique}}));
        if (!endian.empty()) {
            app_.Write("/.old_patch_info/.system_info/endian", endian + "\n");
        }
        if (!alignment.empty()) {
            app_.Write("/.old_patch_info/.system_info/pgsql_alignment", alignment + "\n");
        }
    }
    Appliance app_;
};

// The loop removes the old patch info and /var/log/messages before each case, so a line logged by
// an earlier case cannot satisfy this case's Logged check.
TEST_F(MigrationTest, OldLogsAreKeptOnlyForTheSameByteOrderAndAlignment) {
    struct Case {
        const char *unique;  // nullptr: no old system information
        const char *endian;
        const char *alignment;
        int runningAlignment;
        int logsLeft;
        const char *logged;
    };
    // The step's result is the same 0 in every case, including parse failures. Only the count of
    // logs left and the logged line tell the outcomes apart: the first case, with no old system at
    // all, reports both values as -1 and clears the logs.
    const Case cases[] = {
        {nullptr, "", "", 4, 0, "Clean old syslog file (endian: -1, align: -1)."},
        {"quil_ppc853x_ds409", "", "", 4, 0, "Clean old syslog file (endian: 0, align: 0)."},
        {"quil_88f6281_ds409", "", "", 4, 0, "Clean old syslog file (endian: 1, align: 0)."},
        {"quil_ppc853x_ds409", "little", "4", 4, 7, "Preserve old syslog file."},
        {"quil_armada_ds409", "", "", 4, 7, "Preserve old syslog file."},
        {"quil_armada_ds409", "big", "4", 4, 0, "Clean old syslog file (endian: 0, align: 1)."},
        {"quil_armada_ds409", "middle", "", 4, 7, "unknown endian word [middle]"},
        {"nounderscore", "", "", 4, 0, "failed to parse platform from unique: [nounderscore]"},
    };
    for (const Case &c : cases) {
        app_.Remove("/.old_patch_info");
        app_.Remove("/var/log/messages");
        // A null unique writes no old system files at all, which is the first case's "-1, -1".
        if (c.unique != nullptr) {
            SetOldSystem(c.unique, c.endian, c.alignment);
        }
        SetRunningAlignment(c.runningAlignment);
        WriteLogs();
        EXPECT_EQ(MigrateCheckQuilLog(), 0);
        EXPECT_EQ(LogsLeft(), c.logsLeft) << (c.unique ? c.unique : "none") << "\n" << app_.Messages();
        EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
    }
}

// No old system is set up here, so the step clears the logs as in the first case. The syslogfile
// setting moves the system log's path, so the configured file is removed while
// /var/log/quilsys.log survives and the other six defaults go.
TEST_F(MigrationTest, ALogPathFromTheLogSettingsIsTheOneDeleted) {
    app_.Write("/etc/quillog.conf", KeyValues({{"syslogfile", "/volume1/logs/system.log"}}));
    app_.Write("/volume1/logs/system.log", "old\n");
    WriteLogs();
    EXPECT_EQ(MigrateCheckQuilLog(), 0);
    EXPECT_FALSE(app_.Exists("/volume1/logs/system.log"));
    EXPECT_TRUE(app_.Exists("/var/log/quilsys.log"));
    EXPECT_TRUE(app_.Logged("unlink [/volume1/logs/system.log]"));
    EXPECT_EQ(LogsLeft(), 1);
}

TEST_F(MigrationTest, LogPathsOfEveryKind) {
    char path[64];
    // Kinds 4, 9 and 0 are refused with -1. The 64-byte buffer is large enough for the path that
    // kind 7 returns.
    EXPECT_EQ(UPDTGetLogPath(4, path, sizeof path), -1);
    EXPECT_EQ(UPDTGetLogPath(9, path, sizeof path), -1);
    EXPECT_EQ(UPDTGetLogPath(0, path, sizeof path), -1);
    ASSERT_EQ(UPDTGetLogPath(7, path, sizeof path), 0);
    EXPECT_STREQ(path, "/var/log/quilnetbkp.log");
}

// Only a regular file at either marker path keeps "configured" at "yes". The eth0_mtu key shows
// that the rest of the file is written back unchanged and in order.
TEST_F(MigrationTest, ConfiguredIsResetUnlessAnInstallationLeftItsMarker) {
    struct Case {
        const char *marker;
        bool markerIsFile;
        const char *configured;
    };
    const Case cases[] = {
        {nullptr, false, "no"},
        {"/.WEBINST_OK", true, "yes"},
        {"/.GRINST_OK", true, "yes"},
        {"/.GRINST_OK", false, "no"},  // a directory is no marker
    };
    for (const Case &c : cases) {
        // Both markers are removed each round, so a marker planted by an earlier case cannot keep
        // "yes" for the next one.
        app_.Remove("/.WEBINST_OK");
        app_.Remove("/.GRINST_OK");
        app_.Write("/etc/quilinfo.conf", KeyValues({{"configured", "yes"}, {"eth0_mtu", "1500"}}));
        if (c.marker != nullptr) {
            // The last case puts a directory at the marker path, and its expected "no" shows that
            // existence alone is not enough.
            c.markerIsFile ? app_.Write(c.marker, "") : app_.MakeDir(c.marker);
        }
        EXPECT_EQ(MigrateSetConfigureToNo(), 0);
        EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"configured", c.configured}, {"eth0_mtu", "1500"}}))
            << (c.marker ? c.marker : "no marker");
    }
}

TEST_F(MigrationTest, NetworkPortsComeFromTheModelDefaults) {
    app_.Write("/etc/quilinfo.conf", KeyValues({{"maxlanport", "4"}}));
    // With no defaults file the step fails, logs "Failed", and leaves the current value 4 as it
    // is.
    EXPECT_EQ(MigrateCheckInfoMaxLanPort(), -1);
    EXPECT_TRUE(app_.Logged("[MigrateCheckInfoMaxLanPort] Failed !"));
    EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"maxlanport", "4"}}));

    app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"maxlanport", "1"}}));
    EXPECT_EQ(MigrateCheckInfoMaxLanPort(), 0);
    EXPECT_TRUE(app_.Logged("[MigrateCheckInfoMaxLanPort] Success !"));
    EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"maxlanport", "1"}}));

    // The next boot finds the value in place and leaves the file as it is.
    struct stat before {};
    // A rewrite through a new file and a rename would give the file a new inode, so an equal
    // st_ino together with equal contents shows the file was not replaced.
    ASSERT_EQ(stat(app_.Path("/etc/quilinfo.conf").c_str(), &before), 0);
    EXPECT_EQ(MigrateCheckInfoMaxLanPort(), 0);
    struct stat after {};
    ASSERT_EQ(stat(app_.Path("/etc/quilinfo.conf").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"maxlanport", "1"}}));
}

// The same set of files is written in both rounds. With "yes" all eight stay and eth0 keeps its
// BRIDGE key. With "no" all eight go and only the BRIDGE key leaves eth0, while ONBOOT stays.
TEST_F(MigrationTest, WirelessAndBridgeSettingsGoWithoutAnAdapter) {
    const std::vector<std::string> wireless = {
        "/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
        "/etc/sysconfig/network-scripts/ifcfg-br0",   "/usr/quil/etc/pci-wireless.info",
        "/etc/dhcpd/dhcpd-lbr0-lbr0.info",            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
        "/etc/hostapd/hostapd-wlan0.info",            "/etc/hostapd/hostapd-wlan0.conf",
    };
    const std::string eth0 = "/etc/sysconfig/network-scripts/ifcfg-eth0";
    for (const char *support : {"yes", "no"}) {
        app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"support_pci_wifi", support}}));
        for (const std::string &file : wireless) {
            app_.Write(file, "x\n");
        }
        // The check below expects ONBOOT in its quoted form, which is how KeyValues writes values.
        app_.Write(eth0, KeyValues({{"DEVICE", "eth0"}, {"BRIDGE", "br0"}, {"ONBOOT", "yes"}}));
        EXPECT_EQ(MigrateCheckPciWifi(), 0);
        const bool kept = std::string(support) == "yes";
        for (const std::string &file : wireless) {
            EXPECT_EQ(app_.Exists(file), kept) << file;
        }
        EXPECT_EQ(app_.Read(eth0).find("BRIDGE") != std::string::npos, kept);
        EXPECT_NE(app_.Read(eth0).find("ONBOOT=\"yes\""), std::string::npos);
    }
    // Nothing left to remove: still a success, and nothing logged.
    app_.Remove("/var/log/messages");
    // After the "no" round the wireless files are already gone, so removing eth0 leaves the step
    // nothing to do.
    app_.Remove(eth0);
    EXPECT_EQ(MigrateCheckPciWifi(), 0);
    EXPECT_EQ(app_.Messages(), "");
}

// "leaves" means smb.conf is rewritten to standalone values: security user, workgroup WorkGroup,
// realm removed, and other sections kept. "recorded" means both flags in quilinfo.conf turn to
// "no". When the model supports domains, nothing changes. Without support, the flags are always
// cleared, and the file is rewritten only for "ADS" or "domain", so the comparison does not depend
// on case.
TEST_F(MigrationTest, ADomainIsLeftOnlyWhereTheNewModelCannotServeIt) {
    struct Case {
        const char *support;   // "supportdomain" of the model
        const char *security;  // of the file service
        bool leaves;
        bool recorded;         // "domainjoined" and "enableduserhome" become "no"
        const char *logged;
    };
    const Case cases[] = {
        {"yes", "ads", false, false, "Skip removing domain config (is_support: 1, is_enabled: 1)"},
        {"yes", "user", false, false, "Skip removing domain config (is_support: 1, is_enabled: 0)"},
        // A leave whose run was cut before it recorded it: the record is made.
        {"no", "user", false, true, "Skip removing domain config (is_support: 0, is_enabled: 0)"},
        {"no", "ADS", true, true, "[MigrateCheckDomainConf] Success to removing config of domain"},
        {"no", "domain", true, true, "[MigrateCheckDomainConf] Success to removing config of domain"},
    };
    // The %s takes the security value. The longest result is far below the 256-byte buffer, so
    // snprintf never truncates it.
    const std::string joined = "[global]\n\tsecurity = %s\n\tworkgroup = CORP\n\trealm = CORP.EXAMPLE\n"
                               "[public]\n\tpath = /volume1/public\n";
    for (const Case &c : cases) {
        app_.Remove("/var/log/messages");
        app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"supportdomain", c.support}}));
        app_.Write("/etc/quilinfo.conf", KeyValues({{"domainjoined", "yes"}, {"enableduserhome", "yes"}}));
        char smb[256];
        std::snprintf(smb, sizeof smb, joined.c_str(), c.security);
        app_.Write("/usr/quil/etc/smb.conf", smb);

        EXPECT_EQ(MigrateCheckDomainConf(), 0) << c.support << " " << c.security;
        EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
        const std::string conf = app_.Read("/usr/quil/etc/smb.conf");
        if (c.leaves) {
            EXPECT_THAT(conf, testing::HasSubstr("security = user"));
            EXPECT_THAT(conf, testing::HasSubstr("workgroup = WorkGroup"));
            EXPECT_THAT(conf, testing::Not(testing::HasSubstr("realm")));
            EXPECT_THAT(conf, testing::HasSubstr("path = /volume1/public"));
        } else {
            // Where no leave happens, the file must match what was written byte for byte.
            EXPECT_EQ(conf, smb);
        }
        const char *after = c.recorded ? "no" : "yes";
        EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"domainjoined", after}, {"enableduserhome", after}}))
            << c.support << " " << c.security;
    }
    // Without a domain and without a record of one, nothing is written.
    app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"supportdomain", "no"}}));
    // Neither domainjoined nor any domain in smb.conf is present here, so the step has nothing to
    // record and the file keeps its single key.
    app_.Write("/etc/quilinfo.conf", KeyValues({{"enableduserhome", "yes"}}));
    EXPECT_EQ(MigrateCheckDomainConf(), 0);
    EXPECT_EQ(app_.Read("/etc/quilinfo.conf"), KeyValues({{"enableduserhome", "yes"}}));
}

// smb.conf is absent, so the query fails and its error code is logged in hex. The step then treats
// the domain as not enabled, skips the removal and still returns 0.
TEST_F(MigrationTest, AnUnreadableFileServiceCountsAsNoDomain) {
    app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"supportdomain", "no"}}));
    EXPECT_EQ(MigrateCheckDomainConf(), 0);
    EXPECT_TRUE(app_.Logged("Failed to WINIQuery1.[0x"));
    EXPECT_TRUE(app_.Logged("Skip removing domain config (is_support: 0, is_enabled: 0)"));
}

}  // namespace
