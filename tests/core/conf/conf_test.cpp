/*
 * Tests for reading the model's defaults and the appliance settings under a temporary
 * UPDATER_ROOT, where etc.defaults/quilinfo.conf holds the defaults and etc/quilinfo.conf the
 * settings. Appliance builds that tree and writes either file. InstallKeyReader adds a shell tool
 * under bin, whose answers QLIBCConfSupportRaid is seen to follow. The settings tests cover code
 * pages by kind and writes through QLIBCINFOSetKeyValue, which take the lock file
 * tmp/lock/lock_quilinfo and release it afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/settings.h"
#include "qlib/unicode.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// A simulated appliance with its settings files.
class Appliance {
public:
    // dir_ is declared before root_, so the directory exists before UPDATER_ROOT points at it, and
    // the variable is restored before the directory goes. tmp is made up front because the
    // settings lock lives under it.
    Appliance() : root_("UPDATER_ROOT", dir_.path()) { std::filesystem::create_directories(dir_.Path("tmp")); }

    void Defaults(const std::string &content) { WriteFile(dir_.Path("etc.defaults/quilinfo.conf"), content); }
    void Settings(const std::string &content) { WriteFile(dir_.Path("etc/quilinfo.conf"), content); }
    std::string Settings() const { return ReadFile(dir_.Path("etc/quilinfo.conf")); }
    std::string Path(const std::string &name) const { return dir_.Path(name); }

    // Installs the appliance's key reader: prints the value of key $2 of file $1.
    void InstallKeyReader() {
        const std::string tool = dir_.Path("bin/get_key_value");
        // The script prints the text after "key=" on the first matching line with double quotes
        // removed, and prints nothing when the key is absent.
        WriteFile(tool,
                  "#!/bin/sh\n"
                  "sed -n \"s/^$2=//p\" \"$1\" | tr -d '\"' | head -n 1\n");
        chmod(tool.c_str(), 0755);
    }

private:
    TempDir dir_;
    ScopedEnv root_;
};

TEST(ConfDefaults, MaxDisksIsTheDecimalValue) {
    Appliance appliance;
    appliance.Defaults("model=\"TS-X\"\nmaxdisks=\"12\"\n");
    // The value is read as decimal; without maxdisks the result is 0 with QLIB_ERR_NOT_FOUND.
    EXPECT_EQ(QLIBCConfMaxDisksGet(), 12);
    appliance.Defaults("model=\"TS-X\"\n");
    EXPECT_EQ(QLIBCConfMaxDisksGet(), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
}

TEST(ConfDefaults, KeyIsYesOnlyForYesInAnyCase) {
    Appliance appliance;
    appliance.Defaults(
        "lower=\"yes\"\n"
        "upper=YES\n"
        "no=\"no\"\n"
        "longer=\"yesyes\"\n"
        "prefix=\"yess\"\n"
        "empty=\n");
    struct Case {
        const char *key;
        int yes;
    };
    // Only "yes" in any case, quoted or not, counts as yes. Longer values, other words, empty
    // values and missing keys give 0.
    const Case cases[] = {
        {"lower", 1}, {"upper", 1}, {"no", 0}, {"longer", 0}, {"prefix", 0}, {"empty", 0}, {"absent", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QLIBCConfKeyIsYes(c.key), c.yes);
    }
    EXPECT_EQ(QLIBCConfKeyIsYes(nullptr), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(ConfDefaults, SupportRaidAsksTheKeyReader) {
    Appliance appliance;
    appliance.InstallKeyReader();
    struct Case {
        const char *defaults;
        int supported;
    };
    // Unlike QLIBCConfKeyIsYes, where "yess" gives 0, the reader's answer "YES please" counts as
    // supported here; "no" and a missing key do not.
    const Case cases[] = {
        {"supportraid=\"yes\"\n", 1},
        {"supportraid=\"YES please\"\n", 1},
        {"supportraid=\"no\"\n", 0},
        {"model=\"TS-X\"\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.defaults);
        appliance.Defaults(c.defaults);
        EXPECT_EQ(QLIBCConfSupportRaid(), c.supported);
    }
}

// The key reader reads only the model's defaults: the settings that an event
// holds back stay held while it runs.
TEST(ConfDefaults, SupportRaidLeavesTheHeldBackSettingsHeld) {
    Appliance appliance;
    appliance.InstallKeyReader();
    appliance.Defaults("supportraid=\"yes\"\n");
    appliance.Settings("a=\"1\"\n");
    // While scope is open, Set holds "a"="2" back and the file still reads 1. QLIBCConfSupportRaid
    // must not write it out; only scope.Close() does.
    qlib::settings::WriteBehind scope;
    ASSERT_EQ(qlib::settings::Set("a", "2"), 0);
    EXPECT_EQ(QLIBCConfSupportRaid(), 1);
    EXPECT_EQ(appliance.Settings(), "a=\"1\"\n");
    EXPECT_EQ(scope.Close(), 0);
    EXPECT_EQ(appliance.Settings(), "a=\"2\"\n");
}

TEST(ConfSettings, CodePageFollowsTheLanguageOfTheRequestedKind) {
    Appliance appliance;
    appliance.Settings("codepage=\"ENU\"\ncodepage_mediaservice=\"jpn\"\n");
    // Kinds 1 to 3 take the language from codepage and kind 4 from codepage_mediaservice. The last
    // check shows the two parse to different values, so mixing them up would fail.
    for (const int kind : {1, 2, 3}) {
        SCOPED_TRACE(kind);
        int code_page = -1;
        EXPECT_EQ(QLIBCConfCodePageGet(kind, &code_page), 0);
        EXPECT_EQ(code_page, QLIBCUnicodeCodePageValueParse(kind, "ENU"));
    }
    int code_page = -1;
    EXPECT_EQ(QLIBCConfCodePageGet(4, &code_page), 0);
    EXPECT_EQ(code_page, QLIBCUnicodeCodePageValueParse(4, "jpn"));
    EXPECT_NE(QLIBCUnicodeCodePageValueParse(1, "ENU"), QLIBCUnicodeCodePageValueParse(4, "jpn"));
}

TEST(ConfSettings, CodePageFailsForUnknownOrMissingLanguages) {
    Appliance appliance;
    int code_page = 77;
    appliance.Settings("codepage=\"xyz\"\n");
    // An unknown language and a missing key both give -1, the latter with QLIB_ERR_NOT_FOUND, and
    // code_page keeps its 77 on failure.
    EXPECT_EQ(QLIBCConfCodePageGet(1, &code_page), -1);
    appliance.Settings("other=1\n");
    EXPECT_EQ(QLIBCConfCodePageGet(1, &code_page), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(code_page, 77);
    EXPECT_EQ(QLIBCConfCodePageGet(1, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(ConfSettings, SetKeyValueWritesQuotedUnderTheSettingsLock) {
    Appliance appliance;
    appliance.Settings("eth0_mtu=\"9000\"\nhostname=\"nas\"\n");
    EXPECT_EQ(QLIBCINFOSetKeyValue("eth0_mtu", "1500"), 0);
    EXPECT_EQ(QLIBCINFOSetKeyValue("added", "on"), 0);
    // An existing key is rewritten in place and a new one appended at the end, each value in
    // double quotes.
    EXPECT_EQ(appliance.Settings(), "eth0_mtu=\"1500\"\nhostname=\"nas\"\nadded=\"on\"\n");
    // The lock is released again: another open file can take it at once.
    const qlib::UniqueFd lock(open(appliance.Path("tmp/lock/lock_quilinfo").c_str(), O_RDONLY));
    ASSERT_TRUE(lock);
    // flock locks belong to an open file, so this non-blocking exclusive lock succeeds only if no
    // other open of the file, in this process or another, still holds it.
    EXPECT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(ConfSettings, SetKeyValueFailsWhenTheLockIsHeldShared) {
    Appliance appliance;
    appliance.Settings("hostname=\"nas\"\n");
    // Holding a shared lock through the library makes the write return at once with QLIB_ERR_LOCK
    // rather than wait, and the file is unchanged after the lock is released.
    ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
    EXPECT_EQ(QLIBCINFOSetKeyValue("hostname", "other"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    EXPECT_EQ(QLIBCFileUnlock(QLIB_LOCK_QUILINFO), 0);
    EXPECT_EQ(appliance.Settings(), "hostname=\"nas\"\n");
    EXPECT_EQ(QLIBCINFOSetKeyValue(nullptr, "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

}  // namespace
