// The version records of the installed system and of the update, their
// comparison and the analysis that refuses an unsuitable update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver_fixture.h"
#include "updater/driver.h"
#include "updater/version.h"

namespace {

using driver_test::Appliance;
using driver_test::CountOf;
using driver_test::EnterPrivateNamespaces;
using driver_test::KeyValues;

using Keys = std::vector<std::pair<std::string, std::string>>;

// Each pair becomes one quoted key="value" line, in vector order.
std::string Text(const Keys &keys) {
    std::string text;
    for (const auto &[key, value] : keys) {
        text += key + "=\"" + value + "\"\n";
    }
    return text;
}

// Taken by value, so the shared constants stay unchanged and calls chain; an existing key keeps
// its position with the new value, and a new key is appended.
Keys With(Keys keys, const std::string &key, const std::string &value) {
    for (auto &pair : keys) {
        if (pair.first == key) {
            pair.second = value;
            return keys;
        }
    }
    keys.emplace_back(key, value);
    return keys;
}

Keys Without(Keys keys, const std::string &key) {
    // Drops every pair with that key, not only the first.
    std::erase_if(keys, [&](const auto &pair) { return pair.first == key; });
    return keys;
}

// The update differs from the installed system only in build phase and in being one build newer,
// 2201 over 2200, so the default analysis accepts it.
const Keys kUpdateKeys = {
    {"unique", "QUILDS410"},  {"majorversion", "4"},   {"minorversion", "0"},        {"buildphase", "2"},
    {"buildnumber", "2201"}, {"extractsize", "1000"}, {"packageextractsize", "100"},
};
// The installed version file holds no unique; SetInstalled writes it into quilinfo.conf instead.
const Keys kInstalledKeys = {
    {"majorversion", "4"}, {"minorversion", "0"}, {"buildphase", "1"}, {"buildnumber", "2200"},
};

// The installed system at a root of the appliance ("" for "/"), and the
// unpacked update in DIR/upd@te, which the driver has entered.
class VersionTest : public testing::Test {
public:
    void SetUp() override { Reset(); }

    // The appliance of every test, and its update.
    void Reset() {
        SetInstalled("", "QUILDS410", kInstalledKeys);
        SetUpdate(kUpdateKeys);
        // The driver reads the update location from these globals; both point at the same
        // directory, and snprintf cuts a path that does not fit the buffer.
        std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%s", UpdateDir().c_str());
        std::snprintf(gszPackageDir, sizeof gszPackageDir, "%s", gszUpdateDir);
        // A RAID model whose system partition has room for any test update.
        app_.SetSupportRaid(true);
        // 2 GiB is 2097152 KB, far more than the update's 1000 KB extract size plus the 10240 KB
        // margin.
        app_.WriteDevice("/dev/md0", 2LL << 30);
        app_.SetMounts({});
    }

    std::string UpdateDir() const { return app_.Path("/upd@te"); }
    std::string UpdateVersionPath() const { return UpdateDir() + "/VERSION"; }

    // A root of "" writes under the appliance's "/"; the model identity and the version live in
    // two separate files.
    void SetInstalled(const std::string &root, const std::string &unique, const Keys &keys) const {
        app_.Write(root + "/etc.defaults/quilinfo.conf", KeyValues({{"unique", unique}}));
        app_.Write(root + "/etc.defaults/VERSION", Text(keys));
    }
    void SetUpdate(const Keys &keys) const { app_.Write("/upd@te/VERSION", Text(keys)); }

    std::vector<std::string> UpgradeLines() const {
        std::vector<std::string> lines;
        const std::string log = app_.UpdateLog();
        // The copy starts after the tab and ends before the next newline, or at the log's end when
        // no newline follows; searching on from pos + 1 moves past the match just taken.
        for (size_t pos = log.find("\tUpgrade from version "); pos != std::string::npos;
             pos = log.find("\tUpgrade from version ", pos + 1)) {
            lines.push_back(log.substr(pos + 1, log.find('\n', pos) - pos - 1));
        }
        return lines;
    }

    Appliance app_;
};

TEST_F(VersionTest, UpdateRecordFromItsVersionFile) {
    // The unique keeps its letter case, minor 105 gives QFMVersion 405 as 4 * 100 + 105 % 100, and
    // an extract size above 32 bits is read whole.
    SetUpdate(With(With(With(kUpdateKeys, "minorversion", "105"), "extractsize", "5000000000"), "unique", "quilDS410"));
    VERSION_INFO info{};
    int code = 0;
    ASSERT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), 0);
    EXPECT_STREQ(info.unique, "quilDS410");
    EXPECT_EQ(info.majorversion, 4);
    EXPECT_EQ(info.minorversion, 105);
    EXPECT_EQ(info.QFMVersion, 405);
    EXPECT_EQ(info.buildphase, 2);
    EXPECT_EQ(info.buildnumber, 2201);
    EXPECT_EQ(info.extractsize, 5000000000LL);
    EXPECT_EQ(info.packageextractsize, 100);
}

TEST_F(VersionTest, UpdateVersionFileThatIsNoUsableFile) {
    struct Case {
        const char *what;
        void (*make)(const Appliance &);
    };
    const Case cases[] = {
        {"missing", [](const Appliance &app) { app.Remove("/upd@te/VERSION"); }},
        {"empty", [](const Appliance &app) { app.Write("/upd@te/VERSION", ""); }},
        {"not readable by its owner", [](const Appliance &app) { chmod(app.Path("/upd@te/VERSION").c_str(), 0044); }},
        {"a directory",
         [](const Appliance &app) {
             app.Remove("/upd@te/VERSION");
             app.MakeDir("/upd@te/VERSION");
         }},
    };
    for (const Case &c : cases) {
        SetUpdate(kUpdateKeys);
        c.make(app_);
        VERSION_INFO info{};
        int code = 0;
        // Every form fails the same way: -1, code 7, and a log line naming the file's path.
        EXPECT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), -1) << c.what;
        EXPECT_EQ(code, 7) << c.what;
        EXPECT_TRUE(app_.Logged("the file [" + UpdateVersionPath() + "]")) << c.what;
        // Cleared so the next case writes a fresh file and its log check sees only its own lines.
        app_.Remove("/upd@te/VERSION");
        app_.Remove("/var/log/messages");
    }
}

TEST_F(VersionTest, UpdateKeyThatCannotBeRead) {
    struct Case {
        const char *key;
        int code;
        const char *logged;  // nullptr: nothing logged
    };
    // A missing unique is the one failure reported only through the code, 9, with the log left
    // empty; each other key gives 7 and its own line.
    const Case cases[] = {
        {"unique", 9, nullptr},
        {"majorversion", 7, "Fail to read new major version"},
        {"minorversion", 7, "Fail to read new minor version"},
        {"buildphase", 7, "Fail to read new build phase"},
        {"buildnumber", 7, "Fail to read new build number"},
        {"extractsize", 7, "Fail to get patch size"},
        {"packageextractsize", 7, "Fail to get package size"},
    };
    for (const Case &c : cases) {
        // The whole file is rewritten every case, so only one key is missing at a time.
        SetUpdate(Without(kUpdateKeys, c.key));
        VERSION_INFO info{};
        int code = 0;
        EXPECT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), -1) << c.key;
        EXPECT_EQ(code, c.code) << c.key;
        if (c.logged == nullptr) {
            EXPECT_EQ(app_.Messages(), "") << c.key;
        } else {
            EXPECT_TRUE(app_.Logged(c.logged)) << c.key << app_.Messages();
        }
        app_.Remove("/var/log/messages");
    }
}

// Numbers are read as before (leading blanks and a sign, digits up to the
// first other character); what does not fit is refused, not cut to 32 bits.
TEST_F(VersionTest, NumbersThatDoNotFitAreRefused) {
    SetUpdate(With(kUpdateKeys, "buildphase", "+7rc"));
    VERSION_INFO info{};
    int code = 0;
    ASSERT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), 0);
    // "+7rc" is read as 7: the sign is taken and reading stops at "r".
    EXPECT_EQ(info.buildphase, 7);

    struct Case {
        const char *key;
        const char *value;
        const char *logged;  // after "bad ", before " of patch in [<path>]: "
        const char *values;  // what follows it
    };
    // 4294967298 is 2^32 + 2, and 9223372036854775808 is one above the largest int64.
    const Case cases[] = {
        // 2 and 2147483647 once cut to 32 bits
        {"buildphase", "4294967298", "buildphase", "4294967298"},
        {"buildphase", "-2147483649", "buildphase", "-2147483649"},
        {"extractsize", "9223372036854775808", "extractsize or packageextractsize", "9223372036854775808, 100"},
        {"packageextractsize", "1099511627777", "extractsize or packageextractsize", "1000, 1099511627777"},
    };
    for (const Case &c : cases) {
        SetUpdate(With(kUpdateKeys, c.key, c.value));
        info = VERSION_INFO{};
        code = 0;
        EXPECT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), -1) << c.value;
        EXPECT_EQ(code, 7) << c.value;
        const std::string line =
            std::string("bad ") + c.logged + " of patch in [" + UpdateVersionPath() + "]: " + c.values;
        // The refusal names the key and path and repeats the values as written; a refusal of
        // either size lists both sizes, extract size first.
        EXPECT_TRUE(app_.Logged(line)) << line << "\n" << app_.Messages();
    }

    // The installed reader refuses the same way, with code 6 and "of system in" the root.
    SetInstalled("", "QUILDS410", With(kInstalledKeys, "buildphase", "4294967297"));
    code = 0;
    EXPECT_EQ(UPDTReadSystemVersion("/", &info, &code), -1);
    EXPECT_EQ(code, 6);
    EXPECT_TRUE(app_.Logged("bad buildphase of system in [/]: 4294967297")) << app_.Messages();
}

TEST_F(VersionTest, InvalidUpdateRecord) {
    struct Case {
        const char *major;
        const char *minor;
        const char *build;
    };
    // Each record is refused for its build (0 or no digits) or its major version (0 or no digits),
    // whatever the minor; the line lists build, major and minor as written.
    const Case cases[] = {{"4", "0", "0"}, {"4", "0", "abc"}, {"0", "99", "2201"}, {"x", "0", "2201"}};
    for (const Case &c : cases) {
        const Keys version = With(With(kUpdateKeys, "majorversion", c.major), "minorversion", c.minor);
        SetUpdate(With(version, "buildnumber", c.build));
        VERSION_INFO info{};
        int code = 0;
        EXPECT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), &info, &code), -1) << c.build;
        EXPECT_EQ(code, 7);
        const std::string line = "bad buildnumber or version of patch in [" + UpdateVersionPath() + "]: " + c.build +
                                 ", " + c.major + ", " + c.minor;
        EXPECT_TRUE(app_.Logged(line)) << app_.Messages();
    }
}

TEST_F(VersionTest, InstalledRecordUnderARoot) {
    SetInstalled("/tmpRoot", "QUILDS411", With(kInstalledKeys, "buildnumber", "2100"));
    VERSION_INFO running{};
    VERSION_INFO onDisk{};
    int code = 0;
    // The two roots are read independently into their own records; the running one's QFMVersion is
    // 400.
    ASSERT_EQ(UPDTReadSystemVersion("/", &running, &code), 0);
    ASSERT_EQ(UPDTReadSystemVersion("/tmpRoot", &onDisk, &code), 0);
    EXPECT_STREQ(running.unique, "QUILDS410");
    EXPECT_EQ(running.buildnumber, 2200);
    EXPECT_EQ(running.buildphase, 1);
    EXPECT_EQ(running.QFMVersion, 400);
    EXPECT_STREQ(onDisk.unique, "QUILDS411");
    EXPECT_EQ(onDisk.buildnumber, 2100);
}

TEST_F(VersionTest, InstalledRecordThatCannotBeRead) {
    struct Case {
        const char *missingKey;  // nullptr: "unique" of the settings file
        int code;
        const char *logged;
    };
    const Case cases[] = {
        {nullptr, 8, "fail to read company in /etc.defaults/quilinfo.conf"},
        {"majorversion", 6, "fail to read major version in /etc.defaults/VERSION"},
        {"minorversion", 6, "fail to read minor version in /etc.defaults/VERSION"},
        {"buildphase", 6, "fail to read buildphase in /etc.defaults/VERSION"},
        {"buildnumber", 6, "fail to read buildnumber in /etc.defaults/VERSION"},
    };
    for (const Case &c : cases) {
        if (c.missingKey == nullptr) {
            // A settings file without unique, while VERSION stays complete, isolates the code 8
            // failure.
            app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"model", "DS410"}}));
            app_.Write("/etc.defaults/VERSION", Text(kInstalledKeys));
        } else {
            SetInstalled("", "QUILDS410", Without(kInstalledKeys, c.missingKey));
        }
        VERSION_INFO info{};
        int code = 0;
        EXPECT_EQ(UPDTReadSystemVersion("/", &info, &code), -1) << c.logged;
        EXPECT_EQ(code, c.code) << c.logged;
        EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
    }
    // A build of 0 is refused after reading, and the line gives the record's build, major and
    // minor.
    SetInstalled("", "QUILDS410", With(kInstalledKeys, "buildnumber", "0"));
    VERSION_INFO info{};
    int code = 0;
    EXPECT_EQ(UPDTReadSystemVersion("/", &info, &code), -1);
    EXPECT_EQ(code, 6);
    EXPECT_TRUE(app_.Logged("bad buildnumber or version of system in [/]: 0, 4, 0")) << app_.Messages();
}

TEST_F(VersionTest, ReadersRefuseMissingArguments) {
    VERSION_INFO info{};
    int code = 0;
    EXPECT_EQ(UPDTReadSystemVersion(nullptr, &info, &code), -1);
    EXPECT_EQ(UPDTReadPatchVersion(UpdateDir().c_str(), nullptr, &code), -1);
    EXPECT_EQ(UPDTCheckVersion(&info, nullptr, 0, 0, &code), -1);
    EXPECT_EQ(UPDTCheckVersion(&info, &info, 0, 0, nullptr), -1);
    EXPECT_EQ(UPDTAnalyze(0, nullptr), -1);
    // No refusal here sets the code, and each logs one "bad parameters" line, five in all.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(app_.CountLogged("bad parameters"), 5);
}

VERSION_INFO Record(int major, int minor, int build) {
    VERSION_INFO info{};
    info.majorversion = major;
    info.minorversion = minor;
    // Minor is folded into QFMVersion modulo 100, e.g. Record(3, 2, 1900) gets 302 and Record(2,
    // 0, 900) gets 200.
    info.QFMVersion = major * 100 + minor % 100;
    info.buildnumber = build;
    info.buildphase = 1;
    return info;
}

TEST_F(VersionTest, ComparisonRules) {
    struct Case {
        VERSION_INFO installed;
        VERSION_INFO update;
        int networkInstall;
        int sameBuild;
        int code;               // 0: accepted
        const char *sentence;   // extramsg, nullptr: none
        const char *logged;
    };
    // A same build is refused with 10 unless networkInstall and sameBuild are both set, and an
    // older build is refused even then. An installed QFMVersion below 400 is refused with 20
    // except during a network install: 200 asks for 2.2 first, 201, 302 and 399 for 4.0. Major 1
    // on either side gives 13 even during a network install.
    const Case cases[] = {
        {Record(4, 0, 2200), Record(4, 0, 2201), 0, 0, 0, nullptr, "orgBuildNumber = 2200, newBuildNumber=2201"},
        {Record(4, 0, 2200), Record(4, 0, 2200), 0, 0, 10, nullptr, "orgBuildNumber = 2200, newBuildNumber=2200"},
        {Record(4, 0, 2200), Record(4, 0, 2200), 1, 1, 0, nullptr, "orgBuildNumber = 2200, newBuildNumber=2200"},
        {Record(4, 0, 2200), Record(4, 0, 2199), 1, 1, 10, nullptr, "orgBuildNumber = 2200, newBuildNumber=2199"},
        {Record(3, 2, 1900), Record(4, 0, 2201), 0, 0, 20, "Please upgrade to QFM 4.0 first.", "orgQFMVersion=302"},
        {Record(3, 2, 1900), Record(4, 0, 2201), 1, 0, 0, nullptr, "orgBuildNumber = 1900, newBuildNumber=2201"},
        {Record(2, 0, 900), Record(4, 0, 2201), 0, 0, 20, "Please upgrade to QFM 2.2 first.", "orgQFMVersion=200"},
        {Record(2, 1, 950), Record(4, 0, 2201), 0, 0, 20, "Please upgrade to QFM 4.0 first.", "orgQFMVersion=201"},
        {Record(3, 99, 1950), Record(4, 0, 2201), 0, 0, 20, "Please upgrade to QFM 4.0 first.", "orgQFMVersion=399"},
        {Record(1, 9, 500), Record(4, 0, 2201), 1, 0, 13, nullptr, "orgMajorVersion=1, patch version: 4"},
        {Record(4, 0, 2200), Record(1, 0, 2201), 0, 0, 13, nullptr, "orgMajorVersion=4, patch version: 1"},
    };
    for (const Case &c : cases) {
        Appliance app;
        int code = 0;
        const int result = UPDTCheckVersion(&c.installed, &c.update, c.networkInstall, c.sameBuild, &code);
        EXPECT_EQ(result, c.code == 0 ? 0 : -1) << c.logged;
        EXPECT_EQ(code, c.code) << c.logged;
        EXPECT_TRUE(app.Logged(c.logged)) << app.Messages();
        if (c.sentence == nullptr) {
            // Among these cases only refusals with code 20 write a message file, and it holds just
            // the extramsg sentence.
            EXPECT_FALSE(app.Exists("/tmp/update.message")) << c.logged;
        } else {
            EXPECT_EQ(app.MessageFile(), KeyValues({{"extramsg", c.sentence}})) << c.logged;
        }
        // An accepted comparison writes exactly one tab-prefixed Upgrade line to the update log;
        // refusals write none.
        EXPECT_EQ(CountOf(app.UpdateLog(), "\tUpgrade from version "), c.code == 0 ? 1 : 0) << c.logged;
    }
}

TEST_F(VersionTest, AcceptedComparisonIsLoggedWithBothVersions) {
    VERSION_INFO installed = Record(4, 0, 2200);
    installed.buildphase = 3;
    VERSION_INFO update = Record(4, 1, 2300);
    update.buildphase = 7;
    int code = 0;
    ASSERT_EQ(UPDTCheckVersion(&installed, &update, 0, 0, &code), 0);
    // Each side is shown as major.minor.phase.build.
    EXPECT_THAT(UpgradeLines(), testing::ElementsAre("Upgrade from version 4.0.3.2200 to version 4.1.7.2300"));
}

TEST_F(VersionTest, BuildPhaseThatIsNoNumberShowsAsZero) {
    SetUpdate(With(kUpdateKeys, "buildphase", "beta"));
    VERSION_INFO update{};
    // Unlike "+7rc" in the reader test, a phase with no digits is accepted by the analysis and
    // shows as 0.
    ASSERT_EQ(UPDTAnalyze(0, &update), 0);
    EXPECT_EQ(update.buildphase, 0);
    EXPECT_THAT(UpgradeLines(), testing::ElementsAre("Upgrade from version 4.0.1.2200 to version 4.0.0.2201"));
}

TEST_F(VersionTest, AnalysisAcceptsAndFillsTheUpdateRecord) {
    VERSION_INFO update{};
    update.buildnumber = 99;
    // The caller's record is overwritten with the update's values; the 99 put in first becomes
    // 2201.
    ASSERT_EQ(UPDTAnalyze(0, &update), 0);
    EXPECT_STREQ(update.unique, "QUILDS410");
    EXPECT_EQ(update.buildnumber, 2201);
    EXPECT_EQ(update.extractsize, 1000);
    EXPECT_EQ(update.packageextractsize, 100);
    EXPECT_EQ(UpgradeLines().size(), 1u);
    EXPECT_FALSE(app_.Exists("/tmp/update.message"));
}

TEST_F(VersionTest, AnalysisRefusals) {
    struct Case {
        const char *what;
        void (*make)(VersionTest &);
        int code;
        const char *logged;
    };
    const Case cases[] = {
        {"same build", [](VersionTest &t) { t.SetUpdate(With(kUpdateKeys, "buildnumber", "2200")); }, 10,
         "orgBuildNumber = 2200, newBuildNumber=2200"},
        {"no update VERSION", [](VersionTest &t) { t.app_.Remove("/upd@te/VERSION"); }, 7, "the file ["},
        {"no installed unique", [](VersionTest &t) { t.app_.Write("/etc.defaults/quilinfo.conf", ""); }, 8,
         "fail to read company in"},
        {"installed record invalid",
         [](VersionTest &t) { t.SetInstalled("", "QUILDS410", With(kInstalledKeys, "majorversion", "0")); }, 6,
         "bad buildnumber or version of system in [/]"},
        {"another model", [](VersionTest &t) { t.SetUpdate(With(kUpdateKeys, "unique", "QUILDS411")); }, 12,
         "Org Unique = [QUILDS410], New Unique=[QUILDS411]"},
        {"update unique too long to read",
         [](VersionTest &t) { t.SetUpdate(With(kUpdateKeys, "unique", std::string(33, 'Q'))); }, 9, nullptr},
    };
    for (const Case &c : cases) {
        // Reset restores the default appliance, since each case changes it.
        Reset();
        c.make(*this);
        VERSION_INFO update{};
        EXPECT_EQ(UPDTAnalyze(0, &update), c.code) << c.what;
        if (c.logged != nullptr) {
            EXPECT_TRUE(app_.Logged(c.logged)) << c.what << app_.Messages();
        }
        // Only the model mismatch may leave an Upgrade line; every other refusal here leaves none.
        EXPECT_TRUE(UpgradeLines().empty() || c.code == 12) << c.what;
        app_.Remove("/var/log/messages");
        app_.Remove("/var/log/quilupdate.log");
    }
}

TEST_F(VersionTest, ModelIdentityIgnoresLetterCase) {
    const std::string unique(32, 'q');
    // 32 upper-case letters on the system and 32 lower-case ones in the update count as the same
    // model, and the record keeps the update's spelling.
    app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"unique", std::string(32, 'Q')}}));
    SetUpdate(With(kUpdateKeys, "unique", unique));
    VERSION_INFO update{};
    EXPECT_EQ(UPDTAnalyze(0, &update), 0);
    EXPECT_EQ(update.unique, unique);
}

TEST_F(VersionTest, SystemPartitionTooSmall) {
    // (10240 + 999) KB leaves 999 KB beyond the margin, less than the update's 1000 KB extract
    // size, so the analysis returns 16 and writes only the sentence to the message file.
    app_.WriteDevice("/dev/md0", 10240 * 1024 + 999 * 1024);
    VERSION_INFO update{};
    EXPECT_EQ(UPDTAnalyze(0, &update), 16);
    EXPECT_EQ(app_.MessageFile(),
              KeyValues({{"extramsg",
                          "System volume is insufficient to extract upgrade patch, please backup all files and restore "
                          "to factory default."}}));
    EXPECT_TRUE(UpgradeLines().empty());
}

// A network install compares the update with the system on the disks too,
// mounted for real from an image at "/tmpRoot".
class NetworkInstallTest : public VersionTest {
protected:
    void SetUp() override {
        VersionTest::SetUp();
        // Mounting needs root and a loop device; without them the test is skipped rather than
        // failed.
        if (!EnterPrivateNamespaces() || !driver_test::LoopDevicesAvailable()) {
            GTEST_SKIP() << "needs root and loop devices to mount the disks' system";
        }
        // /tmpRoot is where the analysis mounts the disks' system.
        app_.MakeDir("/tmpRoot");
    }

    // The disks' system partition: an ext2 image holding the given system.
    void SetDiskSystem(const std::optional<Keys> &keys) const {
        const std::string content = app_.Path("/disk-content");
        app_.MakeDir("/disk-content");
        // Without keys the image is empty, like disks that hold no system; with keys it holds the
        // same model and the given version.
        if (keys) {
            driver_test::WriteFile(content + "/etc.defaults/quilinfo.conf", KeyValues({{"unique", "QUILDS410"}}));
            driver_test::WriteFile(content + "/etc.defaults/VERSION", Text(*keys));
        }
        ASSERT_TRUE(driver_test::MakeExt2Image(app_.Path("/dev/md0"), 16384, content));
    }

    // An ext2 image has lost+found at its root, so its presence under /tmpRoot means the disks are
    // still mounted; each test expects them unmounted afterwards.
    bool DiskSystemMounted() const { return app_.Exists("/tmpRoot/lost+found"); }
};

TEST_F(NetworkInstallTest, BlankDisksAccept) {
    SetDiskSystem(std::nullopt);
    VERSION_INFO update{};
    EXPECT_EQ(UPDTAnalyze(1, &update), 0);
    // Blank disks add no comparison: only the running system is compared with the update.
    EXPECT_EQ(UpgradeLines().size(), 1u);
    EXPECT_FALSE(DiskSystemMounted());
}

TEST_F(NetworkInstallTest, SameBuildOnTheDisksIsAccepted) {
    SetDiskSystem(With(kInstalledKeys, "buildnumber", "2201"));
    VERSION_INFO update{};
    EXPECT_EQ(UPDTAnalyze(1, &update), 0);
    // The running system is compared first, then the disks'; the second comparison accepts the
    // same build because this is a network install.
    EXPECT_THAT(UpgradeLines(), testing::ElementsAre("Upgrade from version 4.0.1.2200 to version 4.0.2.2201",
                                                     "Upgrade from version 4.0.1.2201 to version 4.0.2.2201"));
    EXPECT_FALSE(DiskSystemMounted());
}

TEST_F(NetworkInstallTest, NewerSystemOnTheDisksIsRefused) {
    SetDiskSystem(With(kInstalledKeys, "buildnumber", "2300"));
    VERSION_INFO update{};
    // The disks' 2300 compared with the update's 2201 is an older build, refused with 10.
    EXPECT_EQ(UPDTAnalyze(1, &update), 10);
    EXPECT_TRUE(app_.Logged("orgBuildNumber = 2300, newBuildNumber=2201")) << app_.Messages();
    EXPECT_FALSE(DiskSystemMounted());
}

TEST_F(NetworkInstallTest, OldInstalledVersionPassesDuringANetworkInstall) {
    SetInstalled("", "QUILDS410", With(With(kInstalledKeys, "majorversion", "3"), "minorversion", "2"));
    SetDiskSystem(std::nullopt);
    VERSION_INFO update{};
    EXPECT_EQ(UPDTAnalyze(1, &update), 0);
    // A 3.2 system would be refused with 20 outside a network install; here no message file is
    // written.
    EXPECT_FALSE(app_.Exists("/tmp/update.message"));
}

TEST_F(NetworkInstallTest, DisksThatCannotBeMounted) {
    app_.WriteDevice("/dev/md0", 16384 * 1024);  // no file system
    VERSION_INFO update{};
    // A device with no file system cannot be mounted, and the analysis returns 5.
    EXPECT_EQ(UPDTAnalyze(1, &update), 5);
    EXPECT_TRUE(app_.Logged("fail to mount root partition at /tmpRoot")) << app_.Messages();
}

}  // namespace
