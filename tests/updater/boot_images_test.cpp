// The boot images of a USB-boot model on a simulated appliance: the boot
// partition is the directory DIR/tmp/bootmnt holding the current images and
// their checksum list, the package lies in DIR/volume1/upd@te (the current
// directory), the backup goes to DIR/volume1/quilb@ckup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "appliance_cksum.h"
#include "test_support/planted.h"
#include "driver_fixture.h"
#include "updater/driver.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

using driver_test::Appliance;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

constexpr const char *kUpdateDir = "/volume1/upd@te";
constexpr const char *kBackupDir = "/volume1/quilb@ckup";
const std::vector<std::string> kImages{"zImage", "rd.bin", "vendor"};

std::string Bytes(size_t count, unsigned seed) {
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<char>((i * 7 + seed * 29 + (i >> 5)) & 0xFF);
    }
    return data;
}

std::string OldImage(const std::string &name) { return Bytes(5000 + name.size() * 100, name.size()); }
std::string NewImage(const std::string &name) { return Bytes(9000 + name.size() * 300, name.size() + 50); }

// The lines of `list` that name the image, as the package's list gives them.
std::string LinesNaming(const std::string &list, const std::string &name) {
    std::string lines;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        if (line.find(name) != std::string::npos) {
            lines += line + "\n";
        }
    }
    return lines;
}

class BootImagesTest : public ::testing::Test {
protected:
    BootImagesTest() {
        driver_test::InstallApplianceCksum(app_);
        app_.MakeDir(kBootMountPoint);
        app_.MakeDir(kUpdateDir);
        cwd_.emplace(app_.Path(kUpdateDir));
        std::snprintf(savedVolume_, sizeof savedVolume_, "%s", gszVolumePath);
        std::snprintf(gszVolumePath, sizeof gszVolumePath, "%s", "/volume1");
        gbGroupUpdate = 0;
        UPDTLoadLayout(kLayoutBootDevice);
        for (const std::string &name : kImages) {
            app_.Write(OnBoot(name), OldImage(name));
        }
        EXPECT_EQ(checksum::WriteList(kBootMountPoint, kImages), 0);
        oldList_ = app_.Read(OnBoot(checksum::kListName));
    }
    ~BootImagesTest() override {
        std::snprintf(gszVolumePath, sizeof gszVolumePath, "%s", savedVolume_);
        gbGroupUpdate = 0;
    }

    static std::string OnBoot(const std::string &name) { return std::string(kBootMountPoint) + "/" + name; }
    static std::string InPackage(const std::string &name) { return std::string(kUpdateDir) + "/" + name; }
    static std::string InBackup(const std::string &name) { return std::string(kBackupDir) + "/" + name; }

    // The package's new images and its checksum list.
    void Package(const std::vector<std::string> &images) {
        for (const std::string &name : images) {
            app_.Write(InPackage(name), NewImage(name));
        }
        ASSERT_EQ(checksum::WriteList(kUpdateDir, images), 0);
        packageList_ = app_.Read(InPackage(checksum::kListName));
    }

    PATCHINFO &Row(const std::string &file) {
        for (int i = 0; i < gPatchCount; ++i) {
            if (file == gPatchInfo[i].file) {
                return gPatchInfo[i];
            }
        }
        throw std::runtime_error("no row for " + file);
    }

    uint32_t AllocatedBytes(const std::string &appliancePath) const {
        struct stat st {};
        EXPECT_EQ(stat(app_.Path(appliancePath).c_str(), &st), 0) << appliancePath;
        return static_cast<uint32_t>(st.st_blocks * 512);
    }

    // Flips one byte of a file of the appliance.
    void Corrupt(const std::string &appliancePath, size_t at) const {
        std::string data = app_.Read(appliancePath);
        data[at] = static_cast<char>(data[at] ^ 0x01);
        app_.Write(appliancePath, data);
    }

    Appliance app_;
    std::optional<driver_test::ScopedCwd> cwd_;
    char savedVolume_[sizeof gszVolumePath]{};
    std::string oldList_;
    std::string packageList_;
};

TEST_F(BootImagesTest, PlanTakesEveryImageOfThePackage) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    for (const std::string &name : kImages) {
        EXPECT_EQ(Row(name).fneedupdate, 1) << name;
        EXPECT_EQ(Row(name).datalen, AllocatedBytes(InPackage(name))) << name;
    }
}

TEST_F(BootImagesTest, PlanWithoutVendorKeepsTheCurrentOne) {
    Package({"zImage", "rd.bin"});
    ASSERT_EQ(QUILBootInitPatch(), 0);
    EXPECT_EQ(Row("vendor").fneedupdate, 0);
    EXPECT_EQ(Row("vendor").datalen, AllocatedBytes(OnBoot("vendor")));
    EXPECT_EQ(Row("zImage").fneedupdate, 1);
    EXPECT_EQ(Row("rd.bin").datalen, AllocatedBytes(InPackage("rd.bin")));
}

TEST_F(BootImagesTest, PlanFailures) {
    struct Case {
        std::vector<std::string> package;
        bool vendorOnBoot;
        const char *message;
    };
    const Case cases[] = {
        {{"rd.bin", "vendor"}, true, "err: boot_images:[0-9]+ Lake of zImage for upgrade\n"},
        {{"zImage"}, true, "err: boot_images:[0-9]+ Lake of rd.bin for upgrade\n"},
        {{"zImage", "rd.bin"}, false, "err: QUILBootInitPatch\\([0-9]+\\): failed to stat file /tmp/bootmnt/vendor\n"},
    };
    for (const Case &c : cases) {
        for (const std::string &name : kImages) {
            app_.Remove(InPackage(name));
        }
        app_.Write("/var/log/messages", "");
        if (!c.vendorOnBoot) {
            app_.Remove(OnBoot("vendor"));
        }
        Package(c.package);
        EXPECT_EQ(QUILBootInitPatch(), -1) << c.message;
        EXPECT_THAT(app_.Messages(), ContainsRegex(c.message));
    }
}

TEST_F(BootImagesTest, BackupCopiesTheImagesToBeReplaced) {
    Package({"zImage", "rd.bin"});
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(app_.Read(InBackup("zImage")), OldImage("zImage"));
    EXPECT_EQ(app_.Read(InBackup("rd.bin")), OldImage("rd.bin"));
    EXPECT_FALSE(app_.Exists(InBackup("vendor")));
    // A later run, after this one ended, reuses the directory.
    QUILBootBackupDone();
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(app_.Messages(), "");
}

TEST_F(BootImagesTest, BackupFailsOnlyForRequiredImages) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    app_.Remove(OnBoot("vendor"));
    EXPECT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(app_.Read(InBackup("zImage")), OldImage("zImage"));
    EXPECT_FALSE(app_.Exists(InBackup("vendor")));
    EXPECT_THAT(app_.Messages(), Not(HasSubstr("fail to backup images")));

    QUILBootBackupDone();
    app_.Remove(OnBoot("rd.bin"));
    EXPECT_EQ(QUILBootBackupImages(), -1);
    EXPECT_THAT(app_.Messages(), ContainsRegex("err: boot_images:[0-9]+ fail to backup images\\. /tmp/bootmnt/rd\\.bin: "
                                               "No such file or directory\n"));
}

TEST_F(BootImagesTest, BackupFailsWithoutItsDirectory) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    app_.Write(kBackupDir, "a file in the way");
    EXPECT_EQ(QUILBootBackupImages(), -1);
    EXPECT_THAT(app_.Messages(), ContainsRegex("err: boot_images:[0-9]+ fail to create quilb@ckup\\.\n"));
}

TEST_F(BootImagesTest, InstallCopiesImagesAndTheirChecksumLines) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootInstallImages(), 0);
    std::string expectedList;
    for (const std::string &name : kImages) {
        EXPECT_EQ(app_.Read(OnBoot(name)), NewImage(name)) << name;
        expectedList += LinesNaming(packageList_, name);
    }
    EXPECT_EQ(app_.Read(OnBoot(checksum::kListName)), expectedList);
    EXPECT_EQ(QUILBootVerifyPatch(), 0);
    EXPECT_EQ(app_.Messages(), "");
}

TEST_F(BootImagesTest, InstallWithoutVendorLeavesItUnlisted) {
    Package({"zImage", "rd.bin"});
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootInstallImages(), 0);
    EXPECT_EQ(app_.Read(OnBoot("zImage")), NewImage("zImage"));
    EXPECT_EQ(app_.Read(OnBoot("vendor")), OldImage("vendor"));
    EXPECT_EQ(app_.Read(OnBoot(checksum::kListName)),
              LinesNaming(packageList_, "zImage") + LinesNaming(packageList_, "rd.bin"));
    EXPECT_THAT(app_.Read(OnBoot(checksum::kListName)), Not(HasSubstr("vendor")));
    EXPECT_EQ(QUILBootVerifyPatch(), 0);
}

TEST_F(BootImagesTest, InstallFailsForAnImageWithoutChecksumLine) {
    Package(kImages);
    // The list names "rdXbin" only: the image name is a fixed string, not a
    // pattern in which "." would match the "X".
    std::string list;
    std::istringstream in(packageList_);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("rd.bin");
        if (at != std::string::npos) {
            line[at + 2] = 'X';
        }
        list += line + "\n";
    }
    app_.Write(InPackage(checksum::kListName), list);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(QUILBootInstallImages(), -1);
    EXPECT_THAT(app_.Messages(), ContainsRegex("err: boot_images:[0-9]+ Fail to get checksum\\. \\[no line of "
                                               "checksum\\.quil names rd\\.bin\\]\n"));
    EXPECT_EQ(app_.Read(OnBoot("rd.bin")), OldImage("rd.bin"));
    EXPECT_EQ(app_.Read(OnBoot(checksum::kListName)), oldList_);

    // What the driver does next: the backup goes back.
    ASSERT_EQ(QUILBootRestoreImages(), 0);
    for (const char *name : {"zImage", "rd.bin"}) {
        EXPECT_EQ(app_.Read(OnBoot(name)), OldImage(name)) << name;
    }
}

// The restore puts the partition's checksum list back with the images, so
// that the partition verifies again: the old images beside the new list would
// not.
TEST_F(BootImagesTest, FailedVerificationRestoresImagesAndTheirList) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(app_.Read(InBackup(checksum::kListName)), oldList_);
    ASSERT_EQ(QUILBootInstallImages(), 0);
    Corrupt(OnBoot("rd.bin"), 1234);

    EXPECT_EQ(QUILBootVerifyPatch(), -1);
    EXPECT_THAT(app_.Messages(), ContainsRegex("err: QUILBootVerifyPatch\\([0-9]+\\): fail to copy checksum file\\.\n"));
    ASSERT_EQ(QUILBootRestoreImages(), 0);
    for (const std::string &name : kImages) {
        EXPECT_EQ(app_.Read(OnBoot(name)), OldImage(name)) << name;
    }
    EXPECT_EQ(app_.Read(OnBoot(checksum::kListName)), oldList_);
    EXPECT_EQ(QUILBootVerifyPatch(), 0);
}

// A boot partition without a checksum list has none after a restore either,
// even where an earlier update left a copy of one in the backup directory.
TEST_F(BootImagesTest, RestoreLeavesNoListWhereThereWasNone) {
    app_.Write(InBackup(checksum::kListName), "stale list of an earlier update\n");
    ASSERT_EQ(unlink(app_.Path(OnBoot(checksum::kListName)).c_str()), 0);
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    ASSERT_EQ(QUILBootInstallImages(), 0);
    ASSERT_EQ(QUILBootRestoreImages(), 0);
    EXPECT_FALSE(app_.Exists(OnBoot(checksum::kListName)));
}

// After a complete backup the update may be cut off with the partition half
// new: a later run keeps that backup instead of copying the half-new images
// over it, and restores the old images from it. Once the images are all new
// or all old again, the mark goes and the next run backs up afresh.
TEST_F(BootImagesTest, CompleteBackupOfACutOffUpdateIsKept) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_TRUE(app_.Exists(InBackup("complete")));
    // The cut: zImage is new already, the rest old.
    app_.Write(OnBoot("zImage"), NewImage("zImage"));

    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_THAT(app_.Messages(), ContainsRegex("keep the complete backup of an interrupted update in /volume1/quilb@ckup\n"));
    EXPECT_EQ(app_.Read(InBackup("zImage")), OldImage("zImage"));
    ASSERT_EQ(QUILBootRestoreImages(), 0);
    for (const std::string &name : kImages) {
        EXPECT_EQ(app_.Read(OnBoot(name)), OldImage(name)) << name;
    }
    QUILBootBackupDone();
    EXPECT_FALSE(app_.Exists(InBackup("complete")));
    app_.Write(OnBoot("zImage"), NewImage("zImage"));
    ASSERT_EQ(QUILBootBackupImages(), 0);
    EXPECT_EQ(app_.Read(InBackup("zImage")), NewImage("zImage"));
}

TEST_F(BootImagesTest, GroupUpdateSkipsVerification) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    ASSERT_EQ(QUILBootInstallImages(), 0);
    Corrupt(OnBoot("zImage"), 10);
    gbGroupUpdate = 1;
    EXPECT_EQ(QUILBootVerifyPatch(), 0);
    gbGroupUpdate = 0;
    EXPECT_EQ(QUILBootVerifyPatch(), -1);
}

TEST_F(BootImagesTest, RestoreFailsWithoutBackup) {
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    EXPECT_EQ(QUILBootRestoreImages(), -1);
    EXPECT_THAT(app_.Messages(), ContainsRegex("err: QUILBootRestoreImages\\([0-9]+\\): fail to restore images\\.\n"));
    EXPECT_EQ(app_.Read(OnBoot("zImage")), OldImage("zImage"));
}

// The backup directory on the volume: whatever another user planted at
// "quilb@ckup" is refused with a sentence that names it, and nothing is
// written through it.
TEST_F(BootImagesTest, APlantedBackupDirectoryIsRefused) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    const test_support::Canary canary(app_.Path("/outside"));
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    for (const test_support::PlantCase &c : test_support::kPlantCases) {
        SCOPED_TRACE(c.name);
        test_support::PlantAt(c.plant, app_.Path(kBackupDir), canary);
        EXPECT_EQ(QUILBootBackupImages(), -1);
        EXPECT_TRUE(canary.Intact());
        EXPECT_TRUE(test_support::StillPlanted(c.plant, app_.Path(kBackupDir)));
        EXPECT_THAT(app_.Messages(), ContainsRegex("err: boot_images:[0-9]+ [^\n]*/volume1/quilb@ckup[^\n]*\n"
                                                   "err: boot_images:[0-9]+ fail to create quilb@ckup\\.\n"));
        app_.Remove(kBackupDir);
    }
    // Made by the updater: root's, 0700, its copies 0600.
    ASSERT_EQ(QUILBootBackupImages(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(app_.Path(kBackupDir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char *file : {"zImage", "rd.bin", "vendor", "checksum.quil", "complete"}) {
        EXPECT_TRUE(test_support::IsOwnFile(app_.Path(InBackup(file)), 0600)) << file;
    }
}

// A mark in a backup directory that is not the updater's is no mark: the
// backup is refused, never kept, and never restored from.
TEST_F(BootImagesTest, AForgedCompleteBackupIsNotKept) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    Package(kImages);
    ASSERT_EQ(QUILBootInitPatch(), 0);
    for (const char *name : {"zImage", "rd.bin", "vendor", "complete"}) {
        app_.Write(InBackup(name), "forged\n");
    }
    ASSERT_EQ(chown(app_.Path(kBackupDir).c_str(), test_support::kNobody, 0), 0);
    EXPECT_EQ(QUILBootBackupImages(), -1);
    EXPECT_THAT(app_.Messages(), Not(HasSubstr("keep the complete backup")));
    EXPECT_EQ(QUILBootRestoreImages(), -1);
    for (const std::string &name : kImages) {
        EXPECT_EQ(app_.Read(OnBoot(name)), OldImage(name)) << name;
    }
}

// The checksum scratch file and the new list in "/tmp": whatever was planted
// at their names is replaced by a file of the updater's own, never written
// through, and the installation verifies.
TEST_F(BootImagesTest, PlantedScratchFilesInTmpAreReplaced) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    const test_support::Canary canary(app_.Path("/outside"));
    for (const test_support::PlantCase &c : test_support::kPlantCases) {
        SCOPED_TRACE(c.name);
        for (const char *name : {"/tmp/cksum.tmp", "/tmp/checksum.quil.tmp"}) {
            app_.Remove(name);
            test_support::PlantAt(c.plant, app_.Path(name), canary);
        }
        Package(kImages);
        ASSERT_EQ(QUILBootInitPatch(), 0);
        {
            const test_support::Watchdog watchdog;
            EXPECT_EQ(QUILBootInstallImages(), 0);
            EXPECT_EQ(QUILBootVerifyPatch(), 0);
            EXPECT_FALSE(watchdog.fired());
        }
        EXPECT_TRUE(canary.Intact());
        EXPECT_TRUE(test_support::IsOwnFile(app_.Path("/tmp/cksum.tmp"), 0644));
        EXPECT_TRUE(test_support::IsOwnFile(app_.Path("/tmp/checksum.quil.tmp"), 0644));
        EXPECT_EQ(app_.Read("/tmp/checksum.quil.tmp"), app_.Read(OnBoot(checksum::kListName)));
    }
}

}  // namespace
