// Steps that change several keys of the system settings rewrite the file once.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "qlib/base/held_files.h"
#include "qlib/file.h"
#include "qlib/settings.h"
#include "test_support/appliance_root.h"
#include "test_support/rename_counter.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/upgrade.h"

namespace {

using test_support::ApplianceRoot;
using test_support::RenameCounter;

constexpr const char *kInfo = "/etc/quilinfo.conf";

struct StepCase {
    const char *name;
    std::function<int()> step;
    int result;
    const char *before;
    const char *after;
};

TEST(SettingsSteps, EachStepRewritesTheSettingsOnce) {
    const StepCase cases[] = {
        {"UpdateNtpdToNtpClient", UpdateNtpdToNtpClient, 0, "run_ntpd=\"yes\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\nrun_ntp_client=\"yes\"\nrun_ntp_server=\"no\"\n"},
        {"UpdateMTUKey", UpdateMTUKey, 0, "MTUValue=\"9000\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\neth0_mtu=\"9000\"\n"},
        {"UpgradeCodePage", UpgradeCodePage, 0,
         "codepage=\"950\"\ncodepage_apple=\"x\"\ncodepage_mediaservice=\"932\"\n",
         "codepage=\"cht\"\ncodepage_mediaservice=\"jpn\"\n"},
        {"UpdateDomainDNS", UpdateDomainDNS, 0, "hostname=\"nas\"\ndomain_dns=\"192.0.2.53\"\n",
         "hostname=\"nas\"\ndns=\"192.0.2.53\"\ndns_manual=\"yes\"\n"},
        {"UpdateAddRunTelnetInQuilinfo", UpdateAddRunTelnetInQuilinfo, 0, "telnet=\"on\"\n", "runtelnet=\"yes\"\n"},
        {"UpdateConvertFTPBlockIP", UpdateConvertFTPBlockIP, 0, "ftpipautodeny=\"yes\"\nhostname=\"nas\"\n",
         "hostname=\"nas\"\nautoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n"},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(kInfo, c.before));
        ASSERT_TRUE(root.Write("/etc/inetd.conf", "telnet\tstream\ttcp\tnowait\troot\t/usr/sbin/telnetd\n"));
        ASSERT_TRUE(root.Write("/etc/hosts.deny", "ftpd: 203.0.113.10\n"));
        RenameCounter renames(root.Real("/etc"), "quilinfo.conf");
        ASSERT_TRUE(renames.watching());
        EXPECT_EQ(c.step(), c.result);
        EXPECT_EQ(root.Read(kInfo), c.after);
        EXPECT_EQ(renames.Renames(), 1);
    }
}

// A step whose other files tell a later run that it is done puts its settings
// in place before them, also while an event holds settings writes back: the
// FTP block list step empties the FTP list after setting the rule.
TEST(SettingsSteps, TheBlockListStepsSettingsAreInPlaceBeforeTheFtpListEmpties) {
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "ftpipautodeny=\"yes\"\nhostname=\"nas\"\n"));
    ASSERT_TRUE(root.Write("/etc/hosts.deny", "ftpd: 203.0.113.10\n"));
    qlib::settings::WriteBehind scope;
    EXPECT_EQ(UpdateConvertFTPBlockIP(), 0);
    EXPECT_EQ(root.Read(kInfo), "hostname=\"nas\"\nautoblock_attempts=\"5\"\nautoblock_attempt_min=\"10\"\n");
    EXPECT_EQ(scope.Close(), 0);
}

// The PHP switches and the open_basedir list copied from the old php.ini go
// into the user settings in one rewrite; a key that holds its value already
// keeps its line as it stands.
TEST(SettingsSteps, ThePhpUserSettingsAreWrittenOnce) {
    constexpr const char *kUserSetting = "/usr/quil/etc/php/user-setting.ini";
    ApplianceRoot root;
    ASSERT_TRUE(root.Write(kInfo, "phpregisterglobal=\"yes\"\nphp_cache_enabled=\"no\"\n"));
    ASSERT_TRUE(root.Write("/usr/quil/etc/php.ini", "open_basedir = /share:/tmp\n"));
    ASSERT_TRUE(root.Write(kUserSetting, "memory_limit= 64M\napc.enabled =  0\nopen_basedir= /old\n"));
    RenameCounter renames(root.Real("/usr/quil/etc/php"), "user-setting.ini");
    ASSERT_TRUE(renames.watching());
    EXPECT_EQ(UpgradePHPUserSetting(), 0);
    EXPECT_EQ(root.Read(kUserSetting),
              "memory_limit= 64M\napc.enabled =  0\nopen_basedir= /share:/tmp\nregister_globals= On\n");
    EXPECT_EQ(renames.Renames(), 1);
}

// Inside an event the PHP user settings are held back: what the steps copy
// from the old php.ini reaches the disk before that file is removed, and the
// file stays when it cannot.
TEST(SettingsSteps, TheOldPhpIniGoesOnlyOnceWhatWasCopiedFromItIsWritten) {
    constexpr const char *kUserSetting = "/usr/quil/etc/php/user-setting.ini";
    constexpr const char *kOldPhpIni = "/usr/quil/etc/php.ini";
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "the settings can be written" : "they cannot");
        ApplianceRoot root;
        ASSERT_TRUE(root.Write(kInfo, "phpregisterglobal=\"yes\"\n"));
        ASSERT_TRUE(root.Write(kOldPhpIni, "open_basedir = /share:/tmp\n"));
        ASSERT_TRUE(root.Write(kUserSetting, "open_basedir= /old\n"));
        qlib::HeldFiles held({kUserSetting});
        EXPECT_EQ(UpgradePHPUserSetting(), 0);
        EXPECT_EQ(root.Read(kUserSetting), "open_basedir= /old\n");
        if (!writable) {
            ASSERT_EQ(std::remove(root.Real(kUserSetting).c_str()), 0);
            std::filesystem::create_directories(root.Real(kUserSetting) + "/kept");
        }
        EXPECT_EQ(UpdateUnlinkOldPHPConf(), writable ? 0 : -1);
        EXPECT_EQ(root.Exists(kOldPhpIni), !writable);
        if (writable) {
            EXPECT_EQ(root.Read(kUserSetting), "open_basedir= /share:/tmp\nregister_globals= On\napc.enabled= 1\n");
        }
        EXPECT_EQ(held.Close(), writable ? 0 : -1);
    }
}

// The settings of the first boot event from an old build: the MTU key moves
// (UpdateMTUKey) and the number of LAN ports comes from the model's defaults
// (MigrateCheckInfoMaxLanPort), two steps that each change the settings.
struct EventAppliance {
    EventAppliance() {
        EXPECT_TRUE(root.Write(kInfo, "MTUValue=\"9000\"\nhostname=\"nas\"\nmaxlanport=\"1\"\n"));
        EXPECT_TRUE(root.Write("/etc.defaults/quilinfo.conf", "maxlanport=\"2\"\nsupport_pci_wifi=\"yes\"\n"));
    }
    test_support::ApplianceRoot root;
};

constexpr int kOldBuild = 500;

TEST(SettingsSteps, AnEventRewritesTheSettingsOnce) {
    EventAppliance app;
    RenameCounter renames(app.root.Real("/etc"), "quilinfo.conf");
    ASSERT_TRUE(renames.watching());
    EXPECT_EQ(UPDTRunUpgradeTables(kOldBuild, kEventBeforeNetworkStart, 1), 0);
    EXPECT_EQ(app.root.Read(kInfo), "hostname=\"nas\"\nmaxlanport=\"2\"\neth0_mtu=\"9000\"\n");
    EXPECT_EQ(renames.Renames(), 1);
}

// When the settings cannot be written at the end of the event (the lock
// held elsewhere), the event fails and the file stays as it was.
TEST(SettingsSteps, AnEventWhoseSettingsCannotBeWrittenFails) {
    EventAppliance app;
    const std::string before = app.root.Read(kInfo);
    ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
    EXPECT_EQ(UPDTRunUpgradeTables(kOldBuild, kEventBeforeNetworkStart, 1), -1);
    EXPECT_EQ(QLIBCFileUnlock(QLIB_LOCK_QUILINFO), 0);
    EXPECT_EQ(app.root.Read(kInfo), before);
    EXPECT_NE(app.root.Read("/var/log/messages").find("Failed to write the held-back settings"), std::string::npos);
}

}  // namespace
