// Time zone and time-server settings on a simulated appliance with zone
// files from the host's tzdata.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "qlib/error.h"
#include "quil/time.h"
#include "test_support/appliance_root.h"

namespace {

using test_support::ApplianceRoot;
using test_support::ReadFile;

// minutesWest counts minutes west of UTC, so zones east of UTC are negative. Amsterdam's winter
// offset of 3600 seconds east gives -3600 / 60 = -60, and New York's -18000 gives 300. tz is the
// POSIX rule line listed for the zone.
struct TestZone {
    const char *name;
    const char *tzdata;
    const char *tz;
    bool daylight;
    int minutesWest;
    long winterOffset;  // seconds east of UTC in January
};

constexpr TestZone kAmsterdam = {"Amsterdam", "Europe/Amsterdam", "CET-1CEST,M3.5.0,M10.5.0/3", true, -60, 3600};
constexpr TestZone kTokyo = {"Tokyo", "Asia/Tokyo", "JST-9", false, -540, 32400};
constexpr TestZone kNewYork = {"New_York", "America/New_York", "EST5EDT,M3.2.0,M11.1.0", true, 300, -18000};

class TimeSettings : public ::testing::Test {
protected:
    // Each test zone's file is copied from the host's tzdata into the zone directory, and its
    // name="rule" line goes into the zone list. Listed_Without_File has a list line but no file,
    // so it can test that case.
    void SetUp() override {
        std::string list;
        for (const TestZone &zone : {kAmsterdam, kTokyo, kNewYork}) {
            ASSERT_TRUE(root_.Write(std::string(QUIL_ZONE_DIR) + zone.name,
                                    ReadFile(std::string("/usr/share/zoneinfo/") + zone.tzdata)));
            list += std::string(zone.name) + "=\"" + zone.tz + "\"\n";
        }
        list += "Listed_Without_File=\"UTC0\"\n";
        ASSERT_TRUE(root_.Write(QUIL_ZONE_LIST, list));
        ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "hostname=\"nas\"\n"));
        ASSERT_TRUE(root_.Write("/etc/sysconfig/.keep", ""));
        ASSERT_TRUE(root_.Write("/sim/appliance.conf", ""));
    }

    // The offset from UTC that the C library reads from the installed zone.
    long InstalledOffset(time_t when) const {
        std::tm tm{};
        {
            // A TZ value starting with ':' names a zone file, here the one installed under the
            // root. The ScopedEnv restores TZ when the block ends.
            const test_support::ScopedEnv tz("TZ", ":" + root_.Real(QUIL_LOCALTIME));
            tzset();
            localtime_r(&when, &tm);
        }
        tzset();  // the library reads a zone file again only for a new TZ
        // tm_gmtoff is in seconds east of UTC, the same unit as winterOffset.
        return tm.tm_gmtoff;
    }

    ApplianceRoot root_;
};

TEST_F(TimeSettings, SetInstallsTheZoneAndItsDerivedFiles) {
    // The process's own zone plays no part in what is written.
    const test_support::ScopedEnv processZone("TZ", "UTC0");
    constexpr time_t kJanuary = 1767225600;  // 2026-01-01 00:00 UTC
    for (const TestZone &zone : {kAmsterdam, kTokyo, kNewYork}) {
        // Success is reported as 1. Each zone in turn overwrites every file checked below.
        ASSERT_EQ(QUILZoneSet(zone.name), 1) << zone.name;
        EXPECT_EQ(root_.Read(QUIL_LOCALTIME), ReadFile(std::string("/usr/share/zoneinfo/") + zone.tzdata));
        EXPECT_EQ(root_.Read(QUIL_TZ_FILE), std::string(zone.tz) + "\n");
        // The clock file has UTC=true only for the zones with daylight saving.
        EXPECT_EQ(root_.Read(QUIL_CLOCK_FILE), std::string("ZONE=Timezone/") + zone.name +
                                                   "\nUTC=" + (zone.daylight ? "true" : "false") + "\nARC=false\n");
        EXPECT_EQ(root_.Read("/sim/kernel_tz.conf"), "minuteswest=\"" + std::to_string(zone.minutesWest) + "\"\n");
        EXPECT_NE(root_.Read("/etc/quilinfo.conf").find(std::string("timezone=\"") + zone.name + "\""),
                  std::string::npos);
        EXPECT_EQ(InstalledOffset(kJanuary), zone.winterOffset) << zone.name;
        int dst = -1;
        ASSERT_EQ(QUILZoneIsDayLightSaving(&dst), 0);
        EXPECT_EQ(dst, zone.daylight ? 1 : 0);
    }
    tzset();
}

TEST_F(TimeSettings, SettingTheSameZoneTwiceGivesIdenticalFiles) {
    ASSERT_EQ(QUILZoneSet("Amsterdam"), 1);
    // The files are joined with '\0' between them, so content that moved from one file to the next
    // still counts as a difference.
    const std::string files[] = {QUIL_LOCALTIME, QUIL_TZ_FILE, QUIL_CLOCK_FILE, "/etc/quilinfo.conf"};
    std::string before;
    for (const std::string &file : files) {
        before += root_.Read(file) + '\0';
    }
    ASSERT_EQ(QUILZoneSet("Amsterdam"), 1);
    std::string after;
    for (const std::string &file : files) {
        after += root_.Read(file) + '\0';
    }
    EXPECT_EQ(before, after);
}

TEST_F(TimeSettings, OnlyZonesOfTheZoneListAreInstalled) {
    ASSERT_TRUE(root_.Write("/usr/share/zoneinfo/Timezone/Unlisted", ReadFile("/usr/share/zoneinfo/Asia/Tokyo")));
    ASSERT_TRUE(root_.Write("/etc/secret", "not a zone\n"));
    // Every name is refused with a bad-argument error, whether it is missing from the list, listed
    // without a file, a relative path, contains quotes or shell syntax, or is empty. Unlisted has
    // a real zone file under zoneinfo and is refused anyway.
    for (const char *bad : {"Missing", "Unlisted", "Listed_Without_File", "..", "../../../etc/secret",
                            "Tokyo\" /etc/x; touch /tmp/owned; \"", "$(touch /tmp/owned)", ""}) {
        EXPECT_EQ(QUILZoneSet(bad), -1) << bad;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << bad;
    }
    EXPECT_EQ(QUILZoneSet(nullptr), -1);
    EXPECT_FALSE(root_.Exists(QUIL_LOCALTIME));
    EXPECT_FALSE(root_.Exists(QUIL_CLOCK_FILE));
    EXPECT_FALSE(root_.Exists(QUIL_TZ_FILE));
    // No derived file is written, no command in the names ran, and the info file keeps only its
    // hostname.
    EXPECT_FALSE(root_.Exists("/tmp/owned"));
    EXPECT_EQ(root_.Read("/etc/quilinfo.conf"), "hostname=\"nas\"\n");
}

TEST_F(TimeSettings, ZoneGetReportsTheSizeAndRefusesASmallBuffer) {
    int needed = 0;
    EXPECT_EQ(QUILZoneGet(nullptr, 0, &needed), -1);  // no zone stored yet
    ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "timezone=\"New_York\"\n"));
    ASSERT_EQ(QUILZoneGet(nullptr, 0, &needed), 0);
    // The reported size counts the terminator: "New_York" is 8 characters plus 1, which gives 9.
    // So the 8-byte buffer is refused and the 9-byte one fits exactly.
    EXPECT_EQ(needed, 9);
    char small[8] = {};
    EXPECT_EQ(QUILZoneGet(small, sizeof small, &needed), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    char zone[9] = {};
    ASSERT_EQ(QUILZoneGet(zone, sizeof zone, &needed), 0);
    EXPECT_STREQ(zone, "New_York");
}

class NtpSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.Write("/etc/quilinfo.conf", "run_ntp_client=\"yes\"\nntpdate_server=\"time.example\"\n"));
        ASSERT_TRUE(root_.Write(QUIL_NTP_CONF, "driftfile /var/lib/ntp/ntp.drift\nserver time.example prefer\n"
                                               "restrict default noquery notrust nomodify\nrestrict time.example\n"));
        // The script appends its arguments to a file named after itself plus ".calls", so Calls()
        // returns one line per run.
        ASSERT_TRUE(root_.Write(QUIL_NTP_SCRIPT, "#!/bin/sh\necho \"$*\" >> \"$0.calls\"\n"));
        chmod(root_.Real(QUIL_NTP_SCRIPT).c_str(), 0755);
    }
    std::string Calls() const {
        const std::string calls = std::string(QUIL_NTP_SCRIPT) + ".calls";
        return root_.Exists(calls) ? root_.Read(calls) : "";
    }
    ApplianceRoot root_;
};

TEST_F(NtpSettings, GetReadsTheSwitchesAndServers) {
    QUILNTP ntp{};
    // run_ntp_server is not in the info file, so ntpServer is 0, and the missing backup key reads
    // as an empty string.
    ASSERT_EQ(QUILNtpGet(&ntp), 1);
    EXPECT_EQ(ntp.client, 1);
    EXPECT_EQ(ntp.ntpServer, 0);
    EXPECT_STREQ(ntp.server, "time.example");
    EXPECT_STREQ(ntp.serverBackup, "");
}

TEST_F(NtpSettings, ClientWithoutServingGetsTheAccessLinesAndItsServer) {
    // According to the expected files, the third field is the preferred server, the fourth is the
    // backup and the last turns serving off.
    QUILNTP ntp{1, "daily", "pool.ntp.org", "time.nist.gov", 0};
    ASSERT_EQ(QUILNtpSetEx(&ntp), 1);
    // With serving off, the old "restrict time.example" line is replaced by IPv4 and IPv6 default,
    // loopback and server restrict lines.
    EXPECT_EQ(root_.Read(QUIL_NTP_CONF), "driftfile /var/lib/ntp/ntp.drift\nserver pool.ntp.org prefer\n"
                                         "restrict default noquery notrust nomodify\n"
                                         "restrict -6 default noquery notrust nomodify\nrestrict 127.0.0.1\n"
                                         "restrict -6 ::1\nrestrict pool.ntp.org\n");
    EXPECT_EQ(root_.Read("/etc/quilinfo.conf"), "run_ntp_client=\"yes\"\nntpdate_server=\"pool.ntp.org\"\n"
                                                "run_ntp_server=\"no\"\nntpdate_server_backup=\"time.nist.gov\"\n");
    EXPECT_EQ(Calls(), "restart\n");
    // Storing the same settings again changes nothing.
    const std::string conf = root_.Read(QUIL_NTP_CONF);
    // QUILNtpSet with the same settings produces the same ntp.conf.
    ASSERT_EQ(QUILNtpSet(&ntp), 1);
    EXPECT_EQ(root_.Read(QUIL_NTP_CONF), conf);
}

TEST_F(NtpSettings, ClientOffRemovesThePreferredServerAndOnAgainWritesOneLine) {
    QUILNTP off{0, "", "", "", 1};
    ASSERT_EQ(QUILNtpSetEx(&off), 1);
    // With the client off, the server line and every restrict line are removed, and only the
    // driftfile line is left.
    EXPECT_EQ(root_.Read(QUIL_NTP_CONF), "driftfile /var/lib/ntp/ntp.drift\n");
    QUILNTP on{1, "", "other.example", "", 1};
    ASSERT_EQ(QUILNtpSetEx(&on), 1);
    // With serving on, only the server line is written, with no restrict lines, and each change
    // restarts the service once.
    EXPECT_EQ(root_.Read(QUIL_NTP_CONF), "driftfile /var/lib/ntp/ntp.drift\nserver other.example prefer\n");
    EXPECT_EQ(Calls(), "restart\nrestart\n");
}

TEST_F(NtpSettings, ServerNamesThatCouldAddLinesAreRefused) {
    QUILNTP bad{1, "", "pool.ntp.org\nserver evil.example", "", 0};
    // A newline in the server name is refused before anything runs: the script is not called and
    // the old server line stays.
    EXPECT_EQ(QUILNtpSetEx(&bad), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Calls(), "");
    EXPECT_NE(root_.Read(QUIL_NTP_CONF).find("server time.example prefer"), std::string::npos);
}

}  // namespace
