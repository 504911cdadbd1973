// Room for the update on the data volumes and on the boot device, and the
// copy of the core system files onto the disks' system partition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/mount.h"
#include "updater/flash/flash.h"
#include "updater/staging.h"

namespace {

using driver_test::Appliance;
using driver_test::EnterPrivateNamespaces;
using driver_test::KeyValues;
using driver_test::ScopedTmpfs;

// Each case gives the driver a mount table without one internal volume and asks about a 1 TiB
// package (1LL << 40). The result is still 0, so no room is measured. Because MatchesRegex must
// match the whole log, the result line is the only line written. There is no volume count line and
// no message file.
TEST(PackageSize, WithoutInternalVolumesNoTestIsMade) {
    struct Case {
        const char *what;
        std::vector<std::string> mounts;
    };
    // "no volume" has only the root on /dev/md0. The second case mixes USB, SATA and "/volumeX1"
    // mounts, and the expectations show that none of them counts as internal.
    const Case cases[] = {
        {"no volume", {"/dev/md0 / ext4 rw 0 0"}},
        {"external volumes only",
         {"/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0", "/dev/sdr1 /volumeSATA1/satashare ext4 rw 0 0",
          "/dev/vgx /volumeX1 ext4 rw 0 0", "/dev/sds1 /volumeUSB2/usbshare ntfs rw 0 0"}},
    };
    // A fresh Appliance per case keeps the mount table, log and message file of one case from
    // reaching the next.
    for (const Case &c : cases) {
        Appliance app;
        std::string table;
        for (const std::string &line : c.mounts) {
            table += line + "\n";
        }
        // Each line ends in a newline, as in the kernel's own mount table.
        app.Write("/proc/mounts", table);
        EXPECT_EQ(CheckPackageSize(1LL << 40), 0) << c.what;
        EXPECT_THAT(app.Messages(), testing::MatchesRegex("err: [a-z_]+:[0-9]+ CheckPackageSize, err=0\n")) << c.what;
        EXPECT_FALSE(app.Exists("/tmp/update.message")) << c.what;
    }
}

// No "/proc/mounts" is written into this appliance, so enumeration fails with -1 and the errno is
// logged. No message file is written, since this is not a lack of room.
TEST(PackageSize, MountTableThatCannotBeRead) {
    Appliance app;
    EXPECT_EQ(CheckPackageSize(1), -1);
    EXPECT_TRUE(app.Logged("Failed to enumerate file system path, errno=")) << app.Messages();
    EXPECT_TRUE(app.Logged("CheckPackageSize, err=-1")) << app.Messages();
    EXPECT_FALSE(app.Exists("/tmp/update.message"));
}

// Volumes of chosen sizes: tmpfs mounts in a mount namespace of our own.
class VolumeSpaceTest : public testing::Test {
protected:
    // Without private namespaces the tmpfs volumes cannot be mounted, so the test is skipped
    // instead of failed.
    void SetUp() override {
        if (!EnterPrivateNamespaces()) {
            GTEST_SKIP() << "needs root for mount namespaces";
        }
    }
    // Releases every tmpfs the test made before the next test builds its own.
    void TearDown() override { volumes_.clear(); }

    // Mounts a tmpfs of sizeKB kilobytes at the appliance path. An empty tmpfs gives the driver a
    // volume whose free space is set by the test.
    void Volume(const std::string &path, long sizeKB) {
        volumes_.push_back(std::make_unique<ScopedTmpfs>(app_.Path(path), sizeKB));
        ASSERT_TRUE(volumes_.back()->mounted());
    }

    // Builds the expected message file: one extramsg key whose sentence names the need with two
    // decimals, passed in as text.
    std::string Sentence(const char *megabytes) const {
        return KeyValues({{"extramsg", std::string("Insufficient capacity for update. Please make sure the volume has "
                                                   "at least ") +
                                           megabytes + " MB available."}});
    }

    Appliance app_;
    std::vector<std::unique_ptr<ScopedTmpfs>> volumes_;
};

TEST_F(VolumeSpaceTest, InternalVolumeNeedsMoreThanTwiceThePackage) {
    Volume("/volume1", 4096);
    app_.SetMounts({"/dev/vg1 /volume1 ext4 rw,noatime 0 0"});

    EXPECT_EQ(CheckPackageSize(2047), 0);
    EXPECT_FALSE(app_.Exists("/tmp/update.message"));
    EXPECT_TRUE(app_.Logged("CheckPackageSize, err=0"));

    EXPECT_EQ(CheckPackageSize(2048), -1) << "exactly twice the package is not enough";
    EXPECT_EQ(app_.MessageFile(), Sentence("5.00"));
    EXPECT_TRUE(app_.Logged("CheckPackageSize, err=-1"));
    // Both calls log the volume count, so the line appears twice: one internal volume, no external
    // one.
    EXPECT_EQ(app_.CountLogged("[CheckPackageSize] Find [1] internal volume, external volume count= [0]"), 2);
}

// For 100000 KB the expected figure fits the same arithmetic: 200000 KB / 1024 = 195 in whole
// megabytes, plus one, gives 196.00.
TEST_F(VolumeSpaceTest, SentenceNamesTheNeedInMegabytes) {
    Volume("/volume1", 4096);
    app_.SetMounts({"/dev/vg1 /volume1 ext4 rw 0 0"});
    EXPECT_EQ(CheckPackageSize(100000), -1);
    EXPECT_EQ(app_.MessageFile(), Sentence("196.00"));
}

// The 64 MB volume is mounted "ro" and is left out. Only the 4 MB volume counts, and it cannot
// hold more than 8000 KB, so the call fails. The log shows one internal volume.
TEST_F(VolumeSpaceTest, ReadOnlyVolumeIsNotConsidered) {
    Volume("/volume1", 4096);
    Volume("/volume2", 65536);
    app_.SetMounts({"/dev/vg2 /volume2 ext4 ro 0 0", "/dev/vg1 /volume1 ext4 rw 0 0"});
    EXPECT_EQ(CheckPackageSize(4000), -1);
    EXPECT_TRUE(app_.Logged("[CheckPackageSize] Find [1] internal volume, external volume count= [0]"))
        << app_.Messages();
}

// The call passes because /volume2 (65536 KB) holds more than 2 × 4000 KB, even though /volume1
// does not. The expected log line fixes the counts the driver prints for these three mounts.
TEST_F(VolumeSpaceTest, AnyInternalVolumeWithRoom) {
    Volume("/volume1", 4096);
    Volume("/volume2", 65536);
    Volume("/volumeUSB1/usbshare", 65536);
    app_.SetMounts({"/dev/sdq1 /volumeUSB1/usbshare vfat rw 0 0", "/dev/vg1 /volume1 ext4 rw 0 0",
                    "/dev/vg2 /volume2 ext4 rw 0 0"});
    EXPECT_EQ(CheckPackageSize(4000), 0);
    EXPECT_TRUE(app_.Logged("[CheckPackageSize] Find [3] internal volume, external volume count= [1]"))
        << app_.Messages();
    EXPECT_FALSE(app_.Exists("/tmp/update.message"));
}

// The boot partition mounted at "/tmp/bootmnt", and a plan of images.
class BootSpaceTest : public testing::Test {
protected:
    // Plan rewrites the global gPatchInfo table and gPatchCount, so both are saved here and
    // restored in TearDown. The boot partition is a 1024 KB tmpfs.
    void SetUp() override {
        if (!EnterPrivateNamespaces()) {
            GTEST_SKIP() << "needs root for mount namespaces";
        }
        std::copy(std::begin(gPatchInfo), std::end(gPatchInfo), std::begin(savedRows_));
        savedCount_ = gPatchCount;
        bootPartition_ = std::make_unique<ScopedTmpfs>(app_.Path("/tmp/bootmnt"), 1024);
        ASSERT_TRUE(bootPartition_->mounted());
    }
    // The partition is unmounted first; then the saved rows and count are put back for the next
    // test.
    void TearDown() override {
        bootPartition_.reset();
        std::copy(std::begin(savedRows_), std::end(savedRows_), std::begin(gPatchInfo));
        gPatchCount = savedCount_;
    }

    // The new kernel of the given size replaces "zImage"; the ramdisk row is
    // not to be rewritten, whatever its size.
    void Plan(uint32_t kernelBytes) {
        // gPatchCount of 2 limits the driver to these rows. The 64 MB rd.gz row could never fit
        // the 1 MB partition, so every passing check shows that row's size is not counted.
        gPatchInfo[0] = PATCHINFO{"zImage", "zImage", 0, kernelBytes, 0, 0, 0, 1, 1};
        gPatchInfo[1] = PATCHINFO{"rd.gz", "rd.gz", 0, 64u << 20, 0, 0, 0, 0, 1};
        gPatchCount = 2;
    }

    Appliance app_;
    std::unique_ptr<ScopedTmpfs> bootPartition_;
    PATCHINFO savedRows_[kPatchRowsMax];
    int savedCount_ = 0;
};

// The partition is 1 MiB and the old 256 KB zImage uses part of it. Its space is added back, so a
// 1 MiB kernel fits and one byte more falls short by 1. With an rd.gz of the same size instead,
// free space is 786432 bytes: a 1 MiB kernel falls short by 262144, and 1 MiB − 256 KB fits
// exactly.
TEST_F(BootSpaceTest, SpaceOfTheOldImageCountsOnlyWhenItExists) {
    constexpr uint32_t kPartition = 1024 * 1024;
    // With the old kernel on the partition, its space is free for the new one.
    app_.Write("/tmp/bootmnt/zImage", std::string(256 * 1024, 'k'));
    Plan(kPartition);
    EXPECT_EQ(QUILBootCheckSpace(), 0);
    Plan(kPartition + 1);
    EXPECT_EQ(QUILBootCheckSpace(), -1);
    EXPECT_TRUE(app_.Logged("not enough space. -1")) << app_.Messages();

    // Another file taking the same room is not given back.
    app_.Remove("/tmp/bootmnt/zImage");
    app_.Write("/tmp/bootmnt/rd.gz", std::string(256 * 1024, 'r'));
    Plan(kPartition);
    EXPECT_EQ(QUILBootCheckSpace(), -1);
    EXPECT_TRUE(app_.Logged("not enough space. -262144")) << app_.Messages();
    Plan(kPartition - 256 * 1024);
    EXPECT_EQ(QUILBootCheckSpace(), 0);
}

// The mount and its directory are both gone, so statfs fails and the check returns -1.
TEST_F(BootSpaceTest, BootPartitionThatIsNotThere) {
    bootPartition_.reset();
    app_.Remove("/tmp/bootmnt");
    Plan(1);
    EXPECT_EQ(QUILBootCheckSpace(), -1);
    EXPECT_TRUE(app_.Logged("failed to statfs /tmp/bootmnt")) << app_.Messages();
}

// The disks' system partition "/dev/sda1", a real ext2 image, and an update
// directory with the core system files; the driver works inside it.
class MigrationBackupTest : public testing::Test {
protected:
    // Each core file in the update directory holds "new <name>", so copies can be told apart. A
    // stale file is put in the image's patch folder beforehand. The working directory becomes the
    // update directory because the driver names the files without a directory, as in its log
    // "can't stat file updater".
    void SetUp() override {
        if (!EnterPrivateNamespaces() || !driver_test::LoopDevicesAvailable()) {
            GTEST_SKIP() << "needs root and loop devices to mount the disks' system";
        }
        app_.SetSupportRaid(false);
        app_.SetMounts({});
        for (const char *name : kFiles) {
            app_.Write(std::string("/upd@te/") + name, std::string("new ") + name);
        }
        app_.Write("/disk/.quil/patch/stale", "old");
        ASSERT_TRUE(driver_test::MakeExt2Image(app_.Path("/dev/sda1"), 4096, app_.Path("/disk")));
        cwd_ = std::make_unique<driver_test::ScopedCwd>(app_.Path("/upd@te"));
    }
    void TearDown() override { cwd_.reset(); }

    // The content of a file on the disks' system partition, read after the run.
    std::string OnDisk(const std::string &path) {
        // Mounts the image read-only on its own directory and unmounts it after reading. Failures
        // come back as marker strings, so a mismatch shows its cause in the expectation message.
        const std::string dir = app_.Path("/check");
        app_.MakeDir("/check");
        if (platform::Mount(app_.Path("/dev/sda1"), dir, "ext2", MS_RDONLY) != 0) {
            return std::string("(cannot mount) ") + std::strerror(errno);
        }
        std::error_code ec;
        const std::string content =
            std::filesystem::exists(dir + path, ec) ? driver_test::ReadFile(dir + path) : "(missing)";
        platform::Umount(dir);
        return content;
    }

    // The order matters to MissingFileEndsTheCopy, which removes the third name and checks the
    // names on either side of it.
    static constexpr const char *kFiles[] = {"zImage", "rd.bin", "updater", "VERSION"};
    Appliance app_;
    std::unique_ptr<driver_test::ScopedCwd> cwd_;
};

// All four files arrive, and the stale file is gone from the patch folder. Because
// "/tmpRoot/lost+found" is absent, the image is no longer mounted at "/tmpRoot".
TEST_F(MigrationBackupTest, CoreSystemFilesGoToThePatchFolder) {
    EXPECT_EQ(UPDTSystemMigrationBackup(), 0);
    EXPECT_FALSE(app_.Exists("/tmpRoot/lost+found")) << "unmounted again";
    for (const char *name : kFiles) {
        EXPECT_EQ(OnDisk(std::string("/.quil/patch/") + name), std::string("new ") + name);
    }
    EXPECT_EQ(OnDisk("/.quil/patch/stale"), "(missing)");
    EXPECT_TRUE(app_.Logged("successfully backup image for System Migration in path (/tmpRoot/.quil/patch)."))
        << app_.Messages();
}

// With "updater" missing, rd.bin (before it in kFiles) was already copied and VERSION (after it)
// was not. The copy stops at the first failure, and the call reports failure after unmounting.
TEST_F(MigrationBackupTest, MissingFileEndsTheCopy) {
    app_.Remove("/upd@te/updater");
    EXPECT_NE(UPDTSystemMigrationBackup(), 0);
    EXPECT_TRUE(app_.Logged("can't stat file updater")) << app_.Messages();
    EXPECT_TRUE(app_.Logged("fail to backup image files. file(updater), to path(/tmpRoot/.quil/patch), "
                            "WEXITSTATUS()=1"))
        << app_.Messages();
    EXPECT_TRUE(app_.Logged("fail to back up image to /tmpRoot/.quil/patch")) << app_.Messages();
    EXPECT_FALSE(app_.Logged("successfully backup image"));
    EXPECT_FALSE(app_.Exists("/tmpRoot/lost+found")) << "unmounted again";
    EXPECT_EQ(OnDisk("/.quil/patch/rd.bin"), "new rd.bin");
    EXPECT_EQ(OnDisk("/.quil/patch/VERSION"), "(missing)");
}

// The device is overwritten with 4096 × 1024 bytes that are not a file system, so mounting it at
// "/tmpRoot" fails.
TEST_F(MigrationBackupTest, SystemPartitionThatCannotBeMounted) {
    app_.WriteDevice("/dev/sda1", 4096 * 1024);
    EXPECT_NE(UPDTSystemMigrationBackup(), 0);
    EXPECT_TRUE(app_.Logged("fail to mount root partition at /tmpRoot")) << app_.Messages();
    EXPECT_FALSE(app_.Logged("successfully backup image"));
}

}  // namespace
