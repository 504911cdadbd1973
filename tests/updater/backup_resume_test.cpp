// The backup across power cuts: a complete backup is marked; a later run that
// finds the mark plans from the FIS directory the backup holds, keeps the
// backup instead of copying a half-written flash over it, and rolls every
// partition back from it. And the FIS directory reader of the backup.
#include <endian.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "flash_fixture.h"
#include "test_support/planted.h"
#include "updater/flash/flash.h"

namespace {

using flash_test::FlashTest;
using flash_test::kUpdateDir;
using flash_test::Pattern;
using platform::mtdsim::Fault;
using platform::mtdsim::FaultKind;

std::string Entry(const char *name, uint32_t start, uint32_t size, uint32_t datalen) {
    FIS_ENTRY entry{};
    std::memcpy(entry.name, name, std::min(std::strlen(name), sizeof entry.name));
    entry.start = htole32(start);
    entry.size = htole32(size);
    entry.datalen = htole32(datalen);
    return std::string(reinterpret_cast<const char *>(&entry), sizeof entry);
}
const std::string kEnd(256, '\xFF');

TEST(FisDirectoryBytes, EntriesUpToTheEndMarker) {
    struct Case {
        const char *what;
        std::string bytes;
        int count;
    };
    const Case cases[] = {
        {"nothing", "", -1},
        {"end marker only", kEnd, 0},
        {"two entries", Entry("RedBoot", 0, 0x40000, 100) + Entry("zImage", 0x40000, 0x100000, 200) + kEnd, 2},
        {"entries after the end marker", Entry("a", 0, 1, 1) + kEnd + Entry("b", 0, 1, 1), 1},
        {"no end marker", Entry("a", 0, 1, 1) + Entry("b", 0, 1, 1), -1},
        {"cut inside the end marker", Entry("a", 0, 1, 1) + kEnd.substr(0, 100), -1},
        {"cut inside an entry", Entry("a", 0, 1, 1).substr(0, 255), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FIS_ENTRY *entries = nullptr;
        EXPECT_EQ(UPDTParseFisDirectory(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(),
                                        &entries),
                  c.count);
        if (c.count == 2) {
            ASSERT_NE(entries, nullptr);
            EXPECT_STREQ(entries[1].name, "zImage");
            EXPECT_EQ(le32toh(entries[1].datalen), 200u);
        }
        std::free(entries);
    }
}

class BackupResumeTest : public FlashTest {
protected:
    void TearDown() override {
        gbBackupResumed = false;
        FlashTest::TearDown();
    }
    int Backup() { return UPDTBackupOldPartition(entries_.data(), static_cast<int>(entries_.size())); }
    int RollBack(const FIS_ENTRY *entries, int count) { return UPDTRollBack(entries, count); }
    static std::string InBackup(const std::string &file) { return std::string(kUpdateDir) + "/b@ckup/" + file; }

    // The images of the update, and a plan and backup for them.
    void PlanAndBackUp() {
        WriteImage("zImage", Pattern(20000, 80));
        WriteImage("rd.bin", Pattern(9000, 81));
        WriteImage("AllLib.tgz", Pattern(12000, 82));
        ASSERT_EQ(Plan(), 0);
        ASSERT_EQ(Backup(), 0);
    }

    // What the driver does first on a rerun.
    int Resume(std::vector<FIS_ENTRY> *before) {
        FIS_ENTRY *entries = nullptr;
        const int count = UPDTBackupResume(&entries);
        if (count > 0) {
            before->assign(entries, entries + count);
        }
        std::free(entries);
        return count;
    }
};

TEST_F(BackupResumeTest, ACompleteBackupIsMarkedWithItsFiles) {
    std::vector<FIS_ENTRY> before;
    EXPECT_EQ(Resume(&before), 0);  // no backup yet
    EXPECT_FALSE(gbBackupResumed);
    PlanAndBackUp();
    const std::string mark = appliance_->Read(InBackup("complete"));
    for (size_t i = 0; i < partitions_.size(); ++i) {
        const std::string line = std::to_string(Size(i)) + " mtd_" + partitions_[i].name + "\n";
        EXPECT_NE(mark.find(line), std::string::npos) << line;
    }
    UPDTBackupDiscardMark();
    EXPECT_FALSE(appliance_->Exists(InBackup("complete")));
    EXPECT_EQ(Resume(&before), 0);
}

// The run is cut off in the middle of the patch: zImage is new, rd.gz half
// written. The rerun finds the backup, plans from the directory it holds
// (the old one), keeps the backup, and its rollback (the rerun failed) puts
// back every partition, also one that it did not plan to rewrite.
TEST_F(BackupResumeTest, ARerunKeepsTheBackupAndRollsEveryPartitionBack) {
    PlanAndBackUp();
    InjectFaults({Fault{FaultKind::kErase, "/dev/mtd2", 1, EIO, 0}, Fault{FaultKind::kErase, "/dev/mtd2", 2, EIO, 0},
                  Fault{FaultKind::kErase, "/dev/mtd2", 3, EIO, 0}});
    ASSERT_EQ(Patch(), -1);  // as a cut would leave it: zImage new, the rest old
    ASSERT_FALSE(Bytes(1) == OldContent(1));
    // Something changed the vendor partition too (no plan row rewrites it).
    appliance_->Write(Device(4), Pattern(Size(4), 99));

    std::vector<FIS_ENTRY> before;
    ASSERT_EQ(Resume(&before), static_cast<int>(entries_.size()));
    EXPECT_TRUE(gbBackupResumed);
    EXPECT_EQ(std::memcmp(before.data(), entries_.data(), before.size() * sizeof(FIS_ENTRY)), 0);
    const std::string zImageCopy = appliance_->Read(InBackup("mtd_zImage"));
    ASSERT_EQ(UPDTInitPatchInfo(before.data(), static_cast<int>(before.size())), 0);
    ASSERT_EQ(UPDTBackupOldPartition(before.data(), static_cast<int>(before.size())), 0);
    EXPECT_FALSE(
        LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): keep the complete backup of the interrupted update").empty());
    EXPECT_TRUE(appliance_->Read(InBackup("mtd_zImage")) == zImageCopy) << "the half-new flash was backed up";

    ASSERT_EQ(RollBack(before.data(), static_cast<int>(before.size())), 0);
    ExpectFlashAsAtStart();
    EXPECT_TRUE(LoggedMatching("UPDTRollBack: skip recoverying .*").empty());
}

// Cut off while the FIS directory itself was written: the directory on flash
// has lost the entries after the first two. The rerun puts it back from the
// backup before the patch rewrites entries in it, and the patch goes through.
TEST_F(BackupResumeTest, AHalfWrittenFisDirectoryIsPutBackBeforeThePatch) {
    PlanAndBackUp();
    const size_t fis = Index("FIS Directory");
    const std::string directory = Bytes(fis);
    appliance_->Write(Device(fis), directory.substr(0, 2 * sizeof(FIS_ENTRY)) +
                                       std::string(directory.size() - 2 * sizeof(FIS_ENTRY), '\xFF'));
    ASSERT_EQ(ReadFis().size(), 2u);

    std::vector<FIS_ENTRY> before;
    ASSERT_EQ(Resume(&before), static_cast<int>(entries_.size()));
    const int count = static_cast<int>(before.size());
    ASSERT_EQ(UPDTInitPatchInfo(before.data(), count), 0);
    ASSERT_EQ(UPDTBackupOldPartition(before.data(), count), 0);
    ASSERT_EQ(UPDTRestoreFisDirectory(before.data(), count), 0);
    EXPECT_EQ(ReadFis().size(), entries_.size());
    ASSERT_EQ(UPDTDoPatch(before.data(), count), 0);
    EXPECT_TRUE(Bytes(Index("zImage")).starts_with(Pattern(20000, 80)));
}

TEST_F(BackupResumeTest, ADamagedBackupIsRefused) {
    PlanAndBackUp();
    appliance_->Write(InBackup("mtd_zImage"), "cut short");
    std::vector<FIS_ENTRY> before;
    EXPECT_EQ(Resume(&before), -1);
    EXPECT_FALSE(gbBackupResumed);
    EXPECT_FALSE(LoggedMatching(".*the backup in .*b@ckup is damaged; the flash is left alone").empty());
}

// The mark's sizes are whole numbers of bytes: "-1" (what a missing file's
// size reads as) or a size with junk after it leave the backup refused.
TEST_F(BackupResumeTest, AMarkWithSizesThatAreNoSizesIsRefused) {
    PlanAndBackUp();
    const std::string mark = appliance_->Read(InBackup("complete"));
    const std::string line = std::to_string(Size(0)) + " mtd_" + partitions_[0].name + "\n";
    const size_t at = mark.find(line);
    ASSERT_NE(at, std::string::npos) << mark;
    const std::string name = "mtd_" + partitions_[0].name;
    const std::string size = std::to_string(Size(0));
    const struct {
        std::string size;
        bool fileGone;
    } cases[] = {{"+" + size, false}, {size + "x", false}, {"-1", true}};
    for (const auto &c : cases) {
        std::string forged = mark;
        forged.replace(at, line.size(), c.size + " " + name + "\n");
        appliance_->Write(InBackup("complete"), forged);
        if (c.fileGone) {
            appliance_->Remove(InBackup(name));  // its size now reads as -1
        }
        std::vector<FIS_ENTRY> before;
        EXPECT_EQ(Resume(&before), -1) << c.size;
        EXPECT_FALSE(gbBackupResumed) << c.size;
        EXPECT_TRUE(appliance_->Logged("the backup mark lists " + name + " with the size [" + c.size + "]"))
            << c.size << appliance_->Messages();
    }
}

// The backup directory lies in the update directory, which other users may
// write: whatever they planted at "b@ckup" is refused with a sentence that
// names it, the backup writes nothing through it, and no file outside
// changes.
TEST_F(BackupResumeTest, APlantedBackupDirectoryIsRefused) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    const std::string backup = appliance_->Path(std::string(kUpdateDir) + "/b@ckup");
    const test_support::Canary canary(appliance_->Path("/outside"));
    WriteImage("zImage", Pattern(20000, 80));
    ASSERT_EQ(Plan(), 0);
    for (const test_support::PlantCase &c : test_support::kPlantCases) {
        SCOPED_TRACE(c.name);
        test_support::PlantAt(c.plant, backup, canary);
        EXPECT_EQ(Backup(), -1);
        EXPECT_TRUE(canary.Intact());
        EXPECT_TRUE(test_support::StillPlanted(c.plant, backup));
        EXPECT_FALSE(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): .*" + std::string(kUpdateDir) +
                                    "/b@ckup.*")
                         .empty());
        EXPECT_TRUE(LoggedMatching(".*command=.*/bin/dd.*").empty()) << "a partition was copied";
        std::filesystem::remove(backup);
    }
    // A directory that others can write is no backup directory either.
    ASSERT_EQ(mkdir(backup.c_str(), 0777), 0);
    ASSERT_EQ(chmod(backup.c_str(), 0777), 0);
    EXPECT_EQ(Backup(), -1);
    EXPECT_TRUE(std::filesystem::is_empty(backup));
    std::filesystem::remove(backup);

    // Made by the updater: root's, 0700, its files 0600.
    ASSERT_EQ(Backup(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(backup.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(test_support::IsOwnFile(backup + "/mtd_zImage", 0600));
    EXPECT_TRUE(test_support::IsOwnFile(backup + "/complete", 0600));
}

// A complete backup is trusted only in a directory of the updater's own and
// only in regular files of its own there: a forged one is never planned from
// nor written to the flash.
TEST_F(BackupResumeTest, AForgedCompleteBackupIsNotTrusted) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    PlanAndBackUp();
    const std::string backup = appliance_->Path(std::string(kUpdateDir) + "/b@ckup");
    struct Forgery {
        const char *what;
        std::function<void()> forge;
        int resume;  // 0: no backup taken; -1: refused as damaged
    };
    const Forgery forgeries[] = {
        {"the directory is nobody's", [&] { ASSERT_EQ(chown(backup.c_str(), test_support::kNobody, 0), 0); }, 0},
        {"others can write the directory", [&] { ASSERT_EQ(chmod(backup.c_str(), 0777), 0); }, 0},
        {"the mark is nobody's",
         [&] { ASSERT_EQ(chown((backup + "/complete").c_str(), test_support::kNobody, 0), 0); }, -1},
        {"the saved FIS directory is a link",
         [&] {
             const std::string fis = backup + "/mtd_FIS Directory";
             ASSERT_EQ(rename(fis.c_str(), (fis + ".real").c_str()), 0);
             ASSERT_EQ(symlink((fis + ".real").c_str(), fis.c_str()), 0);
         },
         -1},
        {"the saved FIS directory is longer than its partition",
         [&] {
             const std::string fis = backup + "/mtd_FIS Directory";
             ASSERT_EQ(truncate(fis.c_str(), 1 << 24), 0);
             appliance_->Write(std::string(kUpdateDir) + "/b@ckup/complete",
                               appliance_->Read(std::string(kUpdateDir) + "/b@ckup/complete") + std::to_string(1 << 24) +
                                   " mtd_FIS Directory\n");
         },
         -1},
    };
    const std::string saved = appliance_->Path("/saved-backup");
    std::filesystem::copy(backup, saved, std::filesystem::copy_options::recursive);
    for (const Forgery &f : forgeries) {
        SCOPED_TRACE(f.what);
        std::filesystem::remove_all(backup);
        std::filesystem::copy(saved, backup, std::filesystem::copy_options::recursive);
        ASSERT_EQ(chmod(backup.c_str(), 0700), 0);
        f.forge();
        std::vector<FIS_ENTRY> before;
        EXPECT_EQ(Resume(&before), f.resume);
        EXPECT_FALSE(gbBackupResumed);
    }
}

// A rollback writes to the flash only what the updater backed up: from a
// directory that is not its own nothing is written, nothing erased.
TEST_F(BackupResumeTest, ARollbackTakesNothingFromAForeignBackup) {
    ASSERT_TRUE(test_support::RunningAsRoot());
    PlanAndBackUp();
    const std::string backup = appliance_->Path(std::string(kUpdateDir) + "/b@ckup");
    appliance_->Write(std::string(kUpdateDir) + "/b@ckup/mtd_zImage", Pattern(Size(1), 7));
    ASSERT_EQ(chown(backup.c_str(), test_support::kNobody, 0), 0);
    gPatchInfo[1].fneedupdate = 1;
    const std::vector<std::string> before = {Bytes(1)};
    EXPECT_EQ(RollBack(entries_.data(), static_cast<int>(entries_.size())), -1);
    EXPECT_TRUE(Bytes(1) == before[0]) << "the flash was written from a foreign backup";
    EXPECT_TRUE(LoggedMatching(".*QUILMTDErasePartition.*").empty());
}

}  // namespace
