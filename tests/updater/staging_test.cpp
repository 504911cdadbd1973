// Stage C: the system archive and the package directory go onto the volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "test_support/planted.h"
#include "updater/driver.h"
#include "updater/package/package_check.h"
#include "updater/package/sha256.h"
#include "updater/staging.h"

namespace {

using driver_test::Appliance;
using driver_test::EnterPrivateNamespaces;
using driver_test::ScopedTmpfs;

// Only the two sizes are set; every other field of the update stays zero.
VERSION_INFO Sizes(int64_t extractKB, int64_t packageKB) {
    VERSION_INFO update{};
    update.extractsize = extractKB;
    update.packageextractsize = packageKB;
    return update;
}

// An update directory with a real xz archive, and a volume to stage on.
class StagingTest : public testing::Test {
protected:
    // Tests repoint the global volume and update paths, so the originals are saved here. Progress
    // starts at "C:0:" so each test can see what stage C wrote.
    void SetUp() override {
        std::snprintf(savedVolume_, sizeof savedVolume_, "%s", gszVolumePath);
        std::snprintf(savedUpdateDir_, sizeof savedUpdateDir_, "%s", gszUpdateDir);
        UseDirectories("/upd@te", "/volume1");
        app_.Write("/tmp/update.progress", "C:0:      ");
    }
    // The volume's tmpfs is released before the saved global paths are written back.
    void TearDown() override {
        volume_.reset();
        std::snprintf(gszVolumePath, sizeof gszVolumePath, "%s", savedVolume_);
        std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%s", savedUpdateDir_);
    }

    // The update directory (an appliance path, entered by the driver) and the volume.
    void UseDirectories(const std::string &updateDir, const std::string &volume) {
        // gszUpdateDir gets the host path, while gszVolumePath keeps the appliance path as given.
        // Any mount of the previous volume is dropped, since it belonged to the old path.
        updateDir_ = updateDir;
        volume_.reset();
        app_.MakeDir(updateDir);
        app_.MakeDir(volume);
        std::snprintf(gszUpdateDir, sizeof gszUpdateDir, "%s", app_.Path(updateDir).c_str());
        std::snprintf(gszVolumePath, sizeof gszVolumePath, "%s", volume.c_str());
    }

    // A volume with exactly sizeKB kilobytes free.
    bool VolumeOfSize(long sizeKB) {
        // Returns false when private namespaces cannot be entered, and callers skip the test. The
        // earlier mount is dropped first, so each case starts with an empty volume.
        volume_.reset();
        if (!EnterPrivateNamespaces()) {
            return false;
        }
        volume_ = std::make_unique<ScopedTmpfs>(app_.Path(gszVolumePath), sizeKB);
        return volume_->mounted();
    }

    // The archive is compressed with the host's xz, not the appliance's. Its bytes are kept in
    // compressed_ so a moved archive can be compared byte for byte. It is stored under the name
    // "hda1.tgz" whatever its format.
    void MakeArchive(const std::string &content) {
        app_.Write("/archive-content", content);
        const std::string command = "xz -c '" + app_.Path("/archive-content") + "' > '" + app_.Path("/archive") + "'";
        ASSERT_TRUE(driver_test::Run(command));
        compressed_ = app_.Read("/archive");
        driver_test::WriteFile(Archive(), compressed_);
    }
    std::string Archive() const { return app_.Path(updateDir_ + "/hda1.tgz"); }
    std::string OnVolume(const std::string &name) const { return app_.Read(std::string(gszVolumePath) + "/" + name); }
    bool OnVolumeExists(const std::string &name) const { return app_.Exists(std::string(gszVolumePath) + "/" + name); }
    // The names on the volume, sorted.
    std::vector<std::string> VolumeEntries() const {
        // Sorted so a whole listing can be compared with an expected vector.
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(app_.Path(gszVolumePath))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The appliance's own xz, a script.
    void ApplianceXz(const std::string &body) const { app_.WriteScript("/usr/bin/xz", body); }

    Appliance app_;
    std::string updateDir_;
    std::string compressed_;
    std::unique_ptr<ScopedTmpfs> volume_;
    char savedVolume_[sizeof gszVolumePath] = {};
    char savedUpdateDir_[sizeof gszUpdateDir] = {};
};

// The need is the extract size plus the package size. For 4096 that is 3996 + 100, exactly the
// volume's free space, and the archive is decompressed. One kilobyte more and it is only moved.
// Progress reaches "C:70:" either way, and the log is removed so each case checks only its own
// lines.
TEST_F(StagingTest, DecompressesWhenTheVolumeHoldsTheNeedAndMovesOtherwise) {
    const std::string content(100 * 1024, 't');
    struct Case {
        int64_t needKB;
        bool decompressed;
    };
    for (const Case &c : {Case{4096, true}, Case{4097, false}}) {
        if (!VolumeOfSize(4096)) {
            GTEST_SKIP() << "needs root for mount namespaces";
        }
        MakeArchive(content);
        const VERSION_INFO update = Sizes(c.needKB - 100, 100);
        EXPECT_EQ(UPDTStageSystemArchive(&update, 0), 0) << c.needKB;
        if (c.decompressed) {
            EXPECT_EQ(OnVolume("QuilUpgrade.tar"), content);
            EXPECT_FALSE(OnVolumeExists("QuilUpgrade.tar.gz"));
            EXPECT_TRUE(app_.Exists(updateDir_ + "/hda1.tgz")) << "decompression leaves the source";
            EXPECT_TRUE(app_.Logged("Decompress hda1.tgz to QuilUpgrade.tar")) << app_.Messages();
        } else {
            EXPECT_EQ(OnVolume("QuilUpgrade.tar.gz"), compressed_);
            EXPECT_FALSE(OnVolumeExists("QuilUpgrade.tar"));
            EXPECT_FALSE(app_.Exists(updateDir_ + "/hda1.tgz"));
            EXPECT_TRUE(app_.Logged("Move hda1.tgz to QuilUpgrade.tar.gz")) << app_.Messages();
        }
        EXPECT_EQ(app_.Progress(), "C:70:      ");
        app_.Remove("/var/log/messages");
    }
}

// Needs of 0 + 0 = 0 and −5 + 2 = −3 are logged as bad parameters. The archive is moved, not
// decompressed, and the call still returns 0.
TEST_F(StagingTest, NeedOfZeroOrLessMoves) {
    struct Case {
        int64_t extractKB;
        int64_t packageKB;
        const char *logged;
    };
    for (const Case &c : {Case{0, 0, "Bad parameters 0"}, Case{-5, 2, "Bad parameters -3"}}) {
        MakeArchive("system");
        const VERSION_INFO update = Sizes(c.extractKB, c.packageKB);
        EXPECT_EQ(UPDTStageSystemArchive(&update, 0), 0);
        EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
        EXPECT_EQ(OnVolume("QuilUpgrade.tar.gz"), compressed_);
        EXPECT_FALSE(app_.Exists(updateDir_ + "/hda1.tgz"));
    }
}

// With the extract flag set, a 1 TiB need is ignored and the archive is decompressed without any
// room test.
TEST_F(StagingTest, ExtractFlagDecompressesWithoutAnyTest) {
    MakeArchive("the new system");
    const VERSION_INFO update = Sizes(1LL << 40, 1LL << 40);
    EXPECT_EQ(UPDTStageSystemArchive(&update, 1), 0);
    EXPECT_EQ(OnVolume("QuilUpgrade.tar"), "the new system");
    EXPECT_EQ(app_.Progress(), "C:70:      ");
}

// The volume directory is removed after being set, so opening it fails with ENOENT. The call
// returns -1, and both the archive and progress stay where they were.
TEST_F(StagingTest, MissingVolumeFailsAndKeepsTheArchive) {
    MakeArchive("system");
    UseDirectories(updateDir_, "/volume9");
    app_.Remove("/volume9");
    const VERSION_INFO update = Sizes(10, 10);
    EXPECT_EQ(UPDTStageSystemArchive(&update, 0), -1);
    EXPECT_TRUE(app_.Logged("fail to open the volume /volume9 [No such file or directory]")) << app_.Messages();
    EXPECT_TRUE(app_.Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_TRUE(app_.Exists(updateDir_ + "/hda1.tgz"));
    EXPECT_EQ(app_.Progress(), "C:0:      ");
}

// Passing no update skips the archive entirely. Only "packages" is moved, under the name
// QuilUpgradePackages.
TEST_F(StagingTest, WithoutArchiveOnlyThePackagesMove) {
    app_.Write(updateDir_ + "/packages/app.spk", "package");
    EXPECT_EQ(UPDTStageSystemArchive(nullptr, 0), 0);
    EXPECT_EQ(app_.Progress(), "C:70:      ");
    EXPECT_EQ(OnVolume("QuilUpgradePackages/app.spk"), "package");
    EXPECT_FALSE(app_.Exists(updateDir_ + "/packages"));
    EXPECT_FALSE(OnVolumeExists("QuilUpgrade.tar"));
    EXPECT_FALSE(OnVolumeExists("QuilUpgrade.tar.gz"));
}

// A failed package move is logged and the call still returns 0. The package tree stays in the
// update directory.
TEST_F(StagingTest, PackagesThatCannotBeMovedAreOnlyLogged) {
    app_.Write(updateDir_ + "/packages/app.spk", "package");
    UseDirectories(updateDir_, "/volume9");
    app_.Remove("/volume9");
    EXPECT_EQ(UPDTStageSystemArchive(nullptr, 0), 0);
    EXPECT_TRUE(app_.Logged("mv packages to /volume9/QuilUpgrade.tar.gz fail.")) << app_.Messages();
    EXPECT_TRUE(app_.Exists(updateDir_ + "/packages/app.spk"));
}

// While the child decompresses, stage C shows 70 % of how far the target has
// grown against the expected size; 0 throughout when that size is unknown,
// and never a negative value (which would mean the run has ended).
TEST_F(StagingTest, ProgressDuringDecompression) {
    constexpr int64_t kWrittenKB = 500;
    for (const int64_t extractKB : {int64_t{0}, int64_t{1000}, int64_t{-1000}}) {
        MakeArchive("unused");
        app_.Remove("/tmp/seen");
        // Writes the target, then waits for the driver's next progress line
        // (it polls once a second) and keeps it.
        const std::string progress = app_.Path("/tmp/update.progress");
        ApplianceXz("head -c " + std::to_string(kWrittenKB * 1024) + " /dev/zero\n" +
                    "printf 'X:99:      ' > '" + progress + "'\n" +
                    "i=0\n"
                    "while [ $i -lt 200 ]; do\n"
                    "  case \"$(cat '" + progress + "')\" in C:*) cat '" + progress + "' > '" + app_.Path("/tmp/seen") +
                    "'; exit 0;; esac\n"
                    "  sleep 0.1; i=$((i+1))\n"
                    "done\n"
                    "exit 1\n");
        const VERSION_INFO update = Sizes(extractKB, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, 1), 0) << extractKB;
        // The int64 division truncates before the 0.7 factor, and the cast truncates again.
        const int expected = extractKB <= 0 ? 0 : static_cast<int>(kWrittenKB * 100 / extractKB * 0.7);
        const std::string seen = app_.Read("/tmp/seen");
        EXPECT_THAT(seen, testing::MatchesRegex("C:" + std::to_string(expected) + ": +")) << extractKB;
        EXPECT_EQ(app_.Progress(), "C:70:      ");
    }
}

// A failed decompression leaves nothing on the volume: no archive, no
// temporary file.
TEST_F(StagingTest, DecompressionThatFails) {
    struct Case {
        const char *what;
        std::string xz;  // the appliance's xz; empty: the real one
        std::string archive;
        const char *logged;
    };
    const Case cases[] = {
        {"not an xz archive", "", "plain text", "xz failed to decompress hda1.tgz"},
        {"xz killed by a signal", "kill -KILL $$\nexit 0\n", "", "xz failed to decompress hda1.tgz"},
        // xz ends at once without reading: the archive never went in whole.
        {"xz that reads nothing", "exit 0\n", std::string(1 << 20, 'a'), "Fail to move/extract hda1 and packages!!"},
    };
    for (const Case &c : cases) {
        app_.Remove("/usr/bin/xz");
        if (!c.xz.empty()) {
            ApplianceXz(c.xz);
        }
        if (c.archive.empty()) {
            MakeArchive("system");
        } else {
            app_.Write(updateDir_ + "/hda1.tgz", c.archive);
        }
        app_.Write("/tmp/update.progress", "C:0:      ");
        const VERSION_INFO update = Sizes(10, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, 1), -1) << c.what;
        EXPECT_TRUE(app_.Logged("Fail to move/extract hda1 and packages!!")) << c.what;
        EXPECT_TRUE(app_.Logged(c.logged)) << c.what << app_.Messages();
        // Only stage and percent are compared; the padding after them is not.
        EXPECT_EQ(app_.Progress().substr(0, 4), "C:0:") << c.what;
        EXPECT_EQ(VolumeEntries(), std::vector<std::string>{}) << c.what;
        app_.Remove("/var/log/messages");
    }
}

// The working directory is the appliance root, so any of the embedded touch commands run by a
// shell would leave x, y or z there. Both the decompress and the move path are run. The size check
// keeps the volume name from being cut short by snprintf into gszVolumePath.
TEST_F(StagingTest, NamesWithShellCharactersAreTakenLiterally) {
    const std::string volume = "/v o'l\";$(touch x)`touch z`";
    const std::string updateDir = "/u p'd\";$(touch y)";
    ASSERT_LT(volume.size(), sizeof gszVolumePath);
    driver_test::ScopedCwd cwd(app_.root());
    for (const int extract : {1, 0}) {
        UseDirectories(updateDir, volume);
        MakeArchive("system");
        app_.Write(updateDir + "/packages/app.spk", "package");
        const VERSION_INFO update = Sizes(0, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, extract), 0);
        EXPECT_EQ(OnVolume(extract ? "QuilUpgrade.tar" : "QuilUpgrade.tar.gz"), extract ? "system" : compressed_);
        EXPECT_EQ(OnVolume("QuilUpgradePackages/app.spk"), "package");
        app_.Remove(volume);
    }
    EXPECT_FALSE(app_.Exists("/x"));
    EXPECT_FALSE(app_.Exists("/y"));
    EXPECT_FALSE(app_.Exists("/z"));
}

// A staging cut by a power failure leaves its temporary archive or package
// tree on the volume; the next staging removes them (its own only: another
// user's file of the same pattern stays).
TEST_F(StagingTest, LeftoversOfACutStagingAreRemovedByTheNext) {
    // Two leftovers of root's match the temporary patterns; the staging directory is made 0700. A
    // third file of the same pattern belongs to uid 65534. After staging, only the new archive,
    // that other user's file and the package tree may remain.
    MakeArchive("system");
    app_.Write(updateDir_ + "/packages/app.spk", "package");
    const std::string volume = gszVolumePath;
    app_.Write(volume + "/QuilUpgrade.tar.tmp-rewrite.AbC123", "half an archive");
    app_.MakeDir(volume + "/QuilUpgradePackages.staging.77.123/sub");
    ASSERT_EQ(chmod(app_.Path(volume + "/QuilUpgradePackages.staging.77.123").c_str(), 0700), 0);
    app_.Write(volume + "/QuilUpgrade.tar.tmp-rewrite.Zzz999", "another user's");
    ASSERT_EQ(chown(app_.Path(volume + "/QuilUpgrade.tar.tmp-rewrite.Zzz999").c_str(), 65534, 65534), 0);
    std::optional<package::Manifest> manifest =
        package::Manifest::Parse(package::Sha256Hex(app_.Read(updateDir_ + "/hda1.tgz")) + "  hda1.tgz\n" +
                                     package::Sha256Hex(app_.Read(updateDir_ + "/packages/app.spk")) +
                                     "  packages/app.spk\n",
                                 nullptr);
    ASSERT_TRUE(manifest);
    package::KeepAccepted({package::Verdict::kAccepted, "", std::move(manifest), {}, {}});  // the packages are copied into a staged tree
    const VERSION_INFO update = Sizes(0, 0);
    const int staged = UPDTStageSystemArchive(&update, 1);
    package::ForgetAccepted();
    EXPECT_EQ(staged, 0) << app_.Messages();
    EXPECT_EQ(VolumeEntries(), (std::vector<std::string>{"QuilUpgrade.tar", "QuilUpgrade.tar.tmp-rewrite.Zzz999",
                                                         "QuilUpgradePackages"}));
}

// With an accepted signed package, the archive and the listed package files
// are staged only as the manifest lists them: hashed as they are read, the
// result removed when a file changed after the check, and files added to
// "packages" after the check left out.
class CheckedStagingTest : public StagingTest {
protected:
    // Forgets the acceptance before the base teardown, so no test's accepted manifest reaches the
    // next.
    void TearDown() override {
        package::ForgetAccepted();
        StagingTest::TearDown();
    }

    // Accepts a manifest of the archive and one package file as they are now.
    void Accept() {
        // Each manifest line is a SHA-256 hex digest, two spaces and the path relative to the
        // update directory. The digests are taken from the files as they are at the moment of the
        // call.
        const std::string text = package::Sha256Hex(app_.Read(updateDir_ + "/hda1.tgz")) + "  hda1.tgz\n" +
                                 package::Sha256Hex(app_.Read(updateDir_ + "/packages/app.spk")) +
                                 "  packages/app.spk\n";
        std::string error;
        std::optional<package::Manifest> manifest = package::Manifest::Parse(text, &error);
        ASSERT_TRUE(manifest) << error;
        package::KeepAccepted({package::Verdict::kAccepted, "", std::move(manifest), {}, {}});
    }
};

// planted.spk is written after Accept, so it is absent from the manifest and must not reach the
// volume in either mode. The volume is emptied between the two modes.
TEST_F(CheckedStagingTest, StagesWhatWasCheckedAndNothingElse) {
    for (const int extract : {1, 0}) {
        MakeArchive("the signed system");
        app_.Write(updateDir_ + "/packages/app.spk", "signed package");
        Accept();
        app_.Write(updateDir_ + "/packages/planted.spk", "added after the check");
        const VERSION_INFO update = Sizes(0, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, extract), 0) << extract << app_.Messages();
        if (extract) {
            EXPECT_EQ(OnVolume("QuilUpgrade.tar"), "the signed system");
        } else {
            EXPECT_EQ(OnVolume("QuilUpgrade.tar.gz"), compressed_);
            EXPECT_FALSE(app_.Exists(updateDir_ + "/hda1.tgz")) << "the archive is moved";
        }
        EXPECT_EQ(OnVolume("QuilUpgradePackages/app.spk"), "signed package");
        EXPECT_FALSE(OnVolumeExists("QuilUpgradePackages/planted.spk"));
        EXPECT_FALSE(app_.Exists(updateDir_ + "/packages")) << "the packages are moved";
        app_.Remove(gszVolumePath);
        app_.MakeDir(gszVolumePath);
    }
}

TEST_F(CheckedStagingTest, FileChangedAfterTheCheckLeavesNothingStaged) {
    struct Case {
        const char *what;
        int extract;
        const char *changed;  // in the update directory
        const char *logged;
    };
    const Case cases[] = {
        {"archive, decompressed", 1, "/hda1.tgz", "hda1.tgz changed after the package was checked"},
        {"archive, moved", 0, "/hda1.tgz", "hda1.tgz changed after the package was checked"},
        {"package file", 0, "/packages/app.spk", "packages/app.spk changed after the package was checked"},
    };
    for (const Case &c : cases) {
        MakeArchive("the signed system");
        app_.Write(updateDir_ + "/packages/app.spk", "signed package");
        Accept();
        // Rerunning MakeArchive rewrites hda1.tgz with other bytes, so its digest no longer
        // matches the manifest.
        if (std::string(c.changed) == "/hda1.tgz") {
            MakeArchive("another system");
        } else {
            app_.Write(updateDir_ + c.changed, "another package");
        }
        const VERSION_INFO update = Sizes(0, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, c.extract), -1) << c.what;
        EXPECT_TRUE(app_.Logged(c.logged)) << c.what << app_.Messages();
        EXPECT_EQ(app_.Read("/tmp/update.message"),
                  "extramsg=\"The update could not be staged: its files changed after they were checked. Please "
                  "upload the update again.\"\n")
            << c.what;
        const std::vector<std::string> left = VolumeEntries();
        // rfind at position 0 is a prefix test, so temporary names such as
        // "QuilUpgrade.tar.tmp-rewrite.*" also count as a leftover archive.
        const bool archiveLeft = std::any_of(left.begin(), left.end(), [](const std::string &name) {
            return name.rfind("QuilUpgrade.tar", 0) == 0;
        });
        // Only a changed archive removes the staged archive. A changed package file leaves the
        // archive staged but no package tree.
        EXPECT_EQ(archiveLeft, std::string(c.changed) != "/hda1.tgz") << c.what;
        EXPECT_FALSE(OnVolumeExists("QuilUpgradePackages")) << c.what;
        app_.Remove(gszVolumePath);
        app_.MakeDir(gszVolumePath);
        app_.Remove("/var/log/messages");
        app_.Remove("/tmp/update.message");
    }
}

}  // namespace

// Checked packages that nobody but root can change are moved to the volume as
// they are, as an unchecked update moves them (the same files, not copies);
// packages that another user could still change are copied, hashed, instead.
TEST_F(CheckedStagingTest, PackagesOnlyRootCanChangeAreMovedOthersCopied) {
    // Each case starts from a root-owned 0755 directory and 0644 file, then changes one thing. The
    // inode number taken before staging tells a move (same inode) from a copy (new inode). A copy
    // must be root's with mode 0644.
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "making files of another user needs root";
    }
    struct Case {
        const char *what;
        bool moved;
        std::function<void(const std::string &dir, const std::string &file)> make;
    };
    const Case cases[] = {
        {"root's, 0755 and 0644", true, [](const std::string &, const std::string &) {}},
        {"the file another user's", false,
         [](const std::string &, const std::string &file) { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); }},
        {"the file writable by all", false,
         [](const std::string &, const std::string &file) { ASSERT_EQ(chmod(file.c_str(), 0666), 0); }},
        {"the directory writable by all", false,
         [](const std::string &dir, const std::string &) { ASSERT_EQ(chmod(dir.c_str(), 0777), 0); }},
        {"the file with a second name", false,
         [](const std::string &dir, const std::string &file) {
             // dir + "/../second-name" is the update directory's "second-name", which is removed
             // again at the end of each case.
             ASSERT_EQ(link(file.c_str(), (dir + "/../second-name").c_str()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MakeArchive("the signed system");
        app_.Write(updateDir_ + "/packages/app.spk", "signed package");
        const std::string dir = app_.Path(updateDir_ + "/packages");
        const std::string file = dir + "/app.spk";
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        c.make(dir, file);
        struct stat before {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        Accept();
        const VERSION_INFO update = Sizes(0, 0);
        EXPECT_EQ(UPDTStageSystemArchive(&update, 0), 0) << app_.Messages();
        EXPECT_EQ(OnVolume("QuilUpgradePackages/app.spk"), "signed package");
        struct stat staged {};
        ASSERT_EQ(stat(app_.Path(std::string(gszVolumePath) + "/QuilUpgradePackages/app.spk").c_str(), &staged), 0);
        // A rename keeps the inode that stat saw before, so equal numbers mean the file was moved,
        // not copied.
        EXPECT_EQ(staged.st_ino == before.st_ino, c.moved);
        if (!c.moved) {
            EXPECT_EQ(staged.st_uid, 0u);
            EXPECT_EQ(staged.st_mode & 07777, 0644u);
        }
        EXPECT_FALSE(app_.Exists(updateDir_ + "/packages"));
        std::filesystem::remove(app_.Path(updateDir_ + "/second-name"));
        app_.Remove(gszVolumePath);
        app_.MakeDir(gszVolumePath);
    }
}
