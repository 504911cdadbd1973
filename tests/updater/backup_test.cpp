// Backup of every partition before the patch, and the rollback of every
// planned partition to its old place, size, content and FIS entry.
#include <endian.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "test_support/planted.h"
#include "updater/flash/flash.h"

namespace {

using flash_test::FlashTest;
using flash_test::kEraseSize;
using flash_test::kUpdateDir;
using flash_test::Pattern;
using platform::mtdsim::Fault;
using platform::mtdsim::FaultKind;
using testing::ElementsAreArray;
using testing::SizeIs;

class BackupTest : public FlashTest {
protected:
    // Each wrapper hands the engine the fixture's FIS entries as a pointer and a count. A count of
    // 0 is rejected as a parameter error, as the parameter test below shows.
    int Backup() { return UPDTBackupOldPartition(entries_.data(), static_cast<int>(entries_.size())); }
    int RollBack() { return UPDTRollBack(entries_.data(), static_cast<int>(entries_.size())); }

    // Gives the path of the backup of one partition. For the name "quilcfg" it is kUpdateDir +
    // "/b@ckup/mtd_quilcfg"; the log patterns below match the same "mtd_" prefix.
    std::string BackupFile(const std::string &name) const {
        return std::string(kUpdateDir) + "/b@ckup/mtd_" + name;
    }

    // Every partition's backup holds the whole partition.
    void ExpectBackups() const {
        // The index i selects both the partition and the content that Bytes reads, so partitions_
        // must list the partitions in device order.
        for (size_t i = 0; i < partitions_.size(); ++i) {
            SCOPED_TRACE(partitions_[i].name);
            ASSERT_TRUE(appliance_->Exists(BackupFile(partitions_[i].name)));
            EXPECT_TRUE(appliance_->Read(BackupFile(partitions_[i].name)) == Bytes(i));
        }
    }
};

TEST_F(BackupTest, EveryPartitionIsCopiedWholeWithProgressFrom30) {
    // A leftover file planted before the run must be gone afterwards, and the "empty" line must be
    // logged exactly once. Together these show that the backup clears its directory before
    // copying.
    appliance_->Write(std::string(kUpdateDir) + "/b@ckup/mtd_stale", "from an earlier run");

    ASSERT_EQ(Backup(), 0);

    ExpectBackups();
    EXPECT_FALSE(appliance_->Exists(BackupFile("stale")));
    // The progress values start at 30 and rise by 5 per partition: with three partitions they are
    // 30, 35 and 40.
    std::vector<int> expected;
    for (size_t i = 0; i < partitions_.size(); ++i) {
        expected.push_back(30 + 5 * static_cast<int>(i));
    }
    EXPECT_THAT(progress_->Take(), ElementsAreArray(expected));
    EXPECT_THAT(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): empty .*/b@ckup$"), SizeIs(1));
    // Each device is copied into its backup file, opened by the updater.
    EXPECT_THAT(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): copy \\[/dev/mtd[0-9]\\] to "
                               "\\[.*/b@ckup/mtd_[^/]+\\]"),
                SizeIs(partitions_.size()));
}

// The end of a run removes its backup through the directory's descriptor;
// whatever another user put at the name instead stays, and nothing it points
// to is touched.
TEST_F(BackupTest, TheRunRemovesItsOwnBackupAndNothingPlantedInItsPlace) {
    // The backup is made, then a nested file is added under it. The whole tree must still vanish,
    // so the removal is not limited to the engine's own files.
    ASSERT_EQ(Backup(), 0);
    appliance_->Write(std::string(kUpdateDir) + "/b@ckup/sub/deeper", "kept by no one");
    EXPECT_TRUE(UPDTBackupRemove());
    EXPECT_FALSE(appliance_->Exists(std::string(kUpdateDir) + "/b@ckup"));
    EXPECT_THAT(LoggedMatching("UPDTBackupRemove\\([0-9]+\\): remove .*/b@ckup$"), SizeIs(1));

    // The plant cases need root, and each one leaves a canary outside the tree that must stay
    // intact.
    ASSERT_TRUE(test_support::RunningAsRoot());
    const std::string backup = appliance_->Path(std::string(kUpdateDir) + "/b@ckup");
    const test_support::Canary canary(appliance_->Path("/outside"));
    for (const test_support::PlantCase &c : test_support::kPlantCases) {
        SCOPED_TRACE(c.name);
        test_support::PlantAt(c.plant, backup, canary);
        EXPECT_FALSE(UPDTBackupRemove());
        EXPECT_TRUE(canary.Intact());
        EXPECT_TRUE(test_support::StillPlanted(c.plant, backup));
        // Removes the planted entry itself, not what it points to, so that the next case starts
        // with the name free.
        std::filesystem::remove(backup);
    }
}

TEST_F(BackupTest, AnEntryWithoutADeviceFailsTheBackup) {
    // quilcfg drops out of the device map.
    std::copy(gMtdDevices + 6, gMtdDevices + kMtdDevicesMax, gMtdDevices + 5);

    // With one FIS entry left without a device, the backup fails with exactly one log line and
    // leaves the chip as it was.
    EXPECT_EQ(Backup(), -1);

    EXPECT_THAT(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): fail to get device path"), SizeIs(1));
    EXPECT_TRUE(Chip() == initialChip_);
}

TEST_F(BackupTest, AMissingFisDirectoryIsAParameterError) {
    // Both calls reject a zero count, and the rollback also rejects null entries. That gives one
    // "parameter error" line from the backup and two from the rollback.
    EXPECT_EQ(UPDTBackupOldPartition(entries_.data(), 0), -1);
    EXPECT_EQ(UPDTRollBack(entries_.data(), 0), -1);
    EXPECT_EQ(UPDTRollBack(nullptr, 8), -1);

    EXPECT_THAT(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): parameter error "), SizeIs(1));
    EXPECT_THAT(LoggedMatching("UPDTRollBack\\([0-9]+\\): parameter error "), SizeIs(2));
}

TEST_F(BackupTest, ARollbackRestoresThePlannedPartitionsTheFailedRunNeverReached) {
    WriteImage("zImage", Pattern(20000, 80));
    WriteImage("rd.bin", Pattern(9000, 81));
    WriteImage("AllLib.tgz", Pattern(12000, 82));
    ASSERT_EQ(Plan(), 0);
    ASSERT_EQ(Backup(), 0);
    // rd.gz, the second partition to rewrite, cannot be erased.
    InjectFaults({Fault{FaultKind::kErase, "/dev/mtd2", 1, EIO, 0}, Fault{FaultKind::kErase, "/dev/mtd2", 2, EIO, 0},
                  Fault{FaultKind::kErase, "/dev/mtd2", 3, EIO, 0}});
    ASSERT_EQ(Patch(), -1);
    // Partition 1 differs from its old content, so the rollback has real work to undo.
    ASSERT_FALSE(Bytes(1) == OldContent(1));
    // The library partition, which the failed patch never reached, must still be erased exactly
    // once by the rollback. This shows that the rollback restores every planned partition, not
    // only the ones the patch touched.
    const unsigned libErases = View(3).erases;

    ASSERT_EQ(RollBack(), 0);

    ExpectFlashAsAtStart();
    EXPECT_EQ(View(3).erases, libErases + 1);
    // Each partition that is not planned is skipped with its own log line and is never erased.
    for (const char *skipped : {"RedBoot", "vendor", "quilcfg", "RedBoot Config", "FIS Directory"}) {
        EXPECT_TRUE(Logged(std::string("UPDTRollBack: skip recoverying [") + skipped + "]")) << skipped;
    }
    for (const char *device : {"/dev/mtd1", "/dev/mtd2", "/dev/mtd3"}) {
        EXPECT_THAT(LoggedMatching("backup:[0-9]+\\(UPDTRollBack\\) QUILMTDErasePartition\\(" + std::string(device) +
                                   "\\)\\.\\.\\."),
                    SizeIs(1));
    }
    // Each of the three planned devices is written back by dd from its backup file.
    EXPECT_THAT(LoggedMatching("UPDTRollBack\\([0-9]+\\): command=\\['[^']*/bin/dd' 'of=[^']*/dev/mtd[0-9]' "
                               "'bs=131072'\\] input from \\[.*/b@ckup/mtd_[^/]+\\]"),
                SizeIs(3));
}

TEST_F(BackupTest, ARollbackAfterAResizePutsEveryPartitionBackInPlace) {
    // zImage grows by two erase blocks, so the partitions after it have to move.
    WriteImage("zImage", Pattern(14 * kEraseSize, 83));  // grows by 2 blocks
    WriteImage("rd.bin", Pattern(9000, 84));
    WriteImage("AllLib.tgz", Pattern(3 * kEraseSize, 85));
    ASSERT_EQ(Plan(), 0);
    ASSERT_EQ(Backup(), 0);
    // The library, moved and shrunk, cannot be erased.
    InjectFaults({Fault{FaultKind::kErase, "/dev/mtd3", 1, EIO, 0}, Fault{FaultKind::kErase, "/dev/mtd3", 2, EIO, 0},
                  Fault{FaultKind::kErase, "/dev/mtd3", 3, EIO, 0}});
    ASSERT_EQ(Patch(), -1);
    // Before the rollback, partition 2 starts two blocks later and partition 3 is two blocks
    // smaller. The rollback must restore both the old places and the old sizes.
    ASSERT_EQ(View(2).start, Start(2) + 2 * kEraseSize);
    ASSERT_EQ(View(3).size, Size(3) - 2 * kEraseSize);

    ASSERT_EQ(RollBack(), 0);

    ExpectFlashAsAtStart();
}

TEST_F(BackupTest, APlannedPartitionMissingFromTheFisDirectoryStopsTheRollback) {
    // rd.gz is marked as planned, but its FIS entry is removed. The rollback fails on the index
    // lookup with the chip unchanged.
    gPatchInfo[2].fneedupdate = 1;
    entries_.erase(entries_.begin() + 2);

    EXPECT_EQ(RollBack(), -1);

    EXPECT_THAT(LoggedMatching("UPDTRollBack\\([0-9]+\\): get idx of partition 2 \\[rd.gz\\] fail"), SizeIs(1));
    EXPECT_TRUE(Chip() == initialChip_);
}

// A partition name that means something to the shell is one word to it.
TEST_F(BackupTest, AHostileNameIsBackedUpAndRestoredWithoutRunningAnything) {
    const std::string hostile = "a'b;$(touch x)";
    BuildRenamed(5, hostile);

    ASSERT_EQ(Backup(), 0);
    ExpectBackups();
    // The partition is overwritten behind the engine's back, then restored.
    appliance_->Write(Device(5), Pattern(Size(5), 86));
    gPatchInfo[5].fneedupdate = 1;
    ASSERT_EQ(RollBack(), 0);

    EXPECT_TRUE(Bytes(5) == OldContent(5));
    ExpectFlashAsAtStart();
    const std::optional<FIS_ENTRY> entry = FisEntry(hostile);
    ASSERT_TRUE(entry.has_value());
    // The FIS start field is little-endian on flash, hence le32toh before comparing.
    EXPECT_EQ(le32toh(entry->start), Start(5));
    for (const std::string &dir : {std::string(kUpdateDir), std::string(kUpdateDir) + "/b@ckup", std::string("")}) {
        EXPECT_FALSE(appliance_->Exists(dir + "/x")) << dir;
    }
}

// Names from flash that would make the backup file name a path.
class UnsafeNameTest : public BackupTest, public testing::WithParamInterface<const char *> {};

TEST_P(UnsafeNameTest, IsRefusedBeforeAnythingIsCopied) {
    BuildRenamed(5, GetParam());

    EXPECT_EQ(Backup(), -1);
    gPatchInfo[5].fneedupdate = 1;
    EXPECT_EQ(RollBack(), -1);

    // Dots in the name are escaped so that "." and ".." match themselves in the log regex.
    const std::string name = std::regex_replace(GetParam(), std::regex("[.]"), "\\.");
    EXPECT_THAT(LoggedMatching("UPDTBackupOldPartition\\([0-9]+\\): invalid partition name \\[" + name +
                               "\\] for a backup file"),
                SizeIs(1));
    EXPECT_THAT(
        LoggedMatching("UPDTRollBack\\([0-9]+\\): invalid partition name \\[" + name + "\\] for a backup file"),
        SizeIs(1));
    EXPECT_FALSE(appliance_->Exists(std::string(kUpdateDir) + "/evil"));
    EXPECT_TRUE(Chip() == initialChip_);
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest, testing::Values("a/../../evil", "a/b", ".", ".."));

}  // namespace
