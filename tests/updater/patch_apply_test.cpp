// Applying the plan on the simulated flash: placing, erasing, writing and
// verifying partitions, three attempts each, FIS entries rewritten only after
// verification, and the progress of stage 'P'.
#include <endian.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

namespace {

using flash_test::Erased;
using flash_test::FlashTest;
using flash_test::kEraseSize;
using flash_test::Pattern;
using platform::mtdsim::Fault;
using platform::mtdsim::FaultKind;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::SizeIs;

// Fixture for the apply stage. On top of FlashTest's simulated chip and FIS directory, it keeps a
// copy of every packaged image, so that after Patch() the checks compare partition bytes and FIS
// entries against exactly what the package held. Tests write images, run Plan(), inject any
// faults, then run Patch().
class PatchApplyTest : public FlashTest {
protected:
    // Puts an image into the package and remembers it.
    void Image(const std::string &file, const std::string &bytes) {
        // The image goes into the package directory, where Plan() and Patch() read it by file
        // name.
        WriteImage(file, bytes);
        // The map is keyed by package file name, which can differ from the partition name: the
        // file "rd.bin" goes to the partition "rd.gz".
        images_[file] = bytes;
    }

    // Partition i holds the image, then erased bytes.
    void ExpectWritten(size_t i, const std::string &image) const {
        // The whole partition is read back, so a write that spilled past the image shows up as
        // non-erased bytes in the tail.
        const std::string bytes = Bytes(i);
        // This stops the helper when the read-back length differs from the simulated partition's
        // size, before the prefix and tail are cut from it.
        ASSERT_EQ(bytes.size(), View(i).size);
        EXPECT_TRUE(bytes.substr(0, image.size()) == image) << "partition " << i;
        // Erased(n) gives n erased bytes, so the tail length is the partition size minus the image
        // size.
        EXPECT_TRUE(bytes.substr(image.size()) == Erased(bytes.size() - image.size())) << "partition " << i;
    }

    // The FIS entry of a partition says where it lies and how much it holds.
    void ExpectFisEntry(const std::string &name, uint32_t start, uint32_t size, uint32_t datalen) const {
        const std::optional<FIS_ENTRY> entry = FisEntry(name);
        ASSERT_TRUE(entry.has_value()) << name;
        // FIS entry fields are stored little-endian, so le32toh turns them into host numbers
        // before the comparison.
        EXPECT_EQ(le32toh(entry->start), start) << name;
        EXPECT_EQ(le32toh(entry->size), size) << name;
        EXPECT_EQ(le32toh(entry->datalen), datalen) << name;
    }

    // A partition counts as untouched only if three things hold: its bytes equal its starting
    // content, the simulator counted no erase and no write on it, and its FIS entry matches the
    // fixture's original byte for byte. This relies on entries_[i] describing partitions_[i].
    void ExpectUntouched(size_t i) const {
        EXPECT_TRUE(Bytes(i) == OldContent(i)) << "partition " << i;
        EXPECT_EQ(View(i).erases, 0u) << "partition " << i;
        EXPECT_EQ(View(i).writes, 0u) << "partition " << i;
        const std::optional<FIS_ENTRY> entry = FisEntry(partitions_[i].name);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(std::memcmp(&*entry, &entries_[i], sizeof(FIS_ENTRY)), 0) << "partition " << i;
    }

    // The attempt lines of one step for a device, e.g. "0/3".
    std::vector<std::string> Attempts(const char *step, const std::string &device) const {
        std::vector<std::string> attempts;
        for (const std::string &line :
             LoggedMatching("patch_apply:[0-9]+\\(UPDTDoPatch\\) Try to " + std::string(step) + " MTD Partition\\(" +
                            device + "\\), \\[[0-9]/3\\]\\.\\.\\.")) {
            // The regex pins one digit, "/3" and the brackets, so the three characters after '['
            // are the attempt counter. For example, "[1/3]..." gives "1/3". Lines keep log order.
            attempts.push_back(line.substr(line.find('[') + 1, 3));
        }
        return attempts;
    }

    std::map<std::string, std::string> images_;
};

// Three images are planned and applied. The pairs map each partition name to the package file that
// fills it. Every other partition must log a skip, and all of them except the FIS Directory must
// stay untouched. The directory is only checked for its skip line.
TEST_F(PatchApplyTest, EveryPlannedImageLandsInItsPartitionWithItsFisEntry) {
    Image("zImage", Pattern(40000, 60));
    Image("rd.bin", Pattern(9000, 61));
    Image("vendor", Pattern(2000, 62));
    ASSERT_EQ(Plan(), 0);

    ASSERT_EQ(Patch(), 0);

    for (const auto &[name, file] : {std::pair{"zImage", "zImage"}, {"rd.gz", "rd.bin"}, {"vendor", "vendor"}}) {
        SCOPED_TRACE(name);
        const size_t i = Index(name);
        ExpectWritten(i, images_[file]);
        ExpectFisEntry(name, Start(i), Size(i), static_cast<uint32_t>(images_[file].size()));
        EXPECT_TRUE(Logged(std::string("UPDTDoPatch: Finish updating [") + name + "]"));
    }
    for (const char *kept : {"RedBoot", "AllLib.tgz", "quilcfg", "RedBoot Config", "FIS Directory"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(Logged(std::string("UPDTDoPatch: skip updating [") + kept + "]"));
        if (std::string(kept) != "FIS Directory") {
            ExpectUntouched(Index(kept));
        }
    }
    // Each byte is counted twice, once when written and once when compared: 2 * 51000 = 102000.
    EXPECT_EQ(gTotalBytes, 2 * (40000 + 9000 + 2000));
    // With every attempt succeeding the first time, stage 'P' starts at 60, ends at 100 and never
    // goes down.
    const std::vector<int> progress = progress_->Take();
    ASSERT_THAT(progress, testing::Not(IsEmpty()));
    EXPECT_EQ(progress.front(), 60);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// With no image in the package, the plan marks nothing for rewrite. Every partition logs a skip,
// the chip equals its initial copy, and no erase, write, geometry change or FIS update is counted
// on any partition.
TEST_F(PatchApplyTest, APlanWithNothingToRewriteLeavesTheFlashAlone) {
    ASSERT_EQ(Plan(), 0);

    ASSERT_EQ(Patch(), 0);

    for (const flash_test::Partition &p : partitions_) {
        EXPECT_TRUE(Logged("UPDTDoPatch: skip updating [" + p.name + "]")) << p.name;
    }
    EXPECT_TRUE(Chip() == initialChip_);
    for (size_t i = 0; i < partitions_.size(); ++i) {
        EXPECT_EQ(View(i).erases + View(i).writes + View(i).geometries + View(i).fis, 0u) << i;
    }
}

// Progress after each chunk: 60 + done * 40 / total.
std::vector<int> ExpectedProgress(int64_t total, int64_t doneBefore, const std::vector<int64_t> &chunks) {
    // The first value is the progress before any chunk. Example: a total of 81920 and a first
    // chunk of 16384 give 60 + 16384 * 40 / 81920 = 68. Integer division truncates, so a small
    // chunk can leave the value unchanged.
    std::vector<int> values = {static_cast<int>(60 + doneBefore * 40 / total)};
    int64_t done = doneBefore;
    for (const int64_t chunk : chunks) {
        done += chunk;
        values.push_back(static_cast<int>(60 + done * 40 / total));
    }
    return values;
}

TEST_F(PatchApplyTest, ImagesAreWrittenIn16KiBAndComparedIn8KiBChunks) {
    // 16384 * 5 / 2 = 40960 bytes. They are written as 16384 + 16384 + 8192, which is three
    // writes, and compared as five chunks of 8192. The total is therefore 2 * 40960, and the
    // progress list holds the starting 60 plus eight values.
    Image("zImage", Pattern(16384 * 5 / 2, 63));
    ASSERT_EQ(Plan(), 0);

    ASSERT_EQ(Patch(), 0);

    ExpectWritten(Index("zImage"), images_["zImage"]);
    EXPECT_EQ(View(Index("zImage")).writes, 3u);
    const int64_t total = 2 * 40960;
    EXPECT_THAT(progress_->Take(),
                ElementsAreArray(ExpectedProgress(total, 0, {16384, 16384, 8192, 8192, 8192, 8192, 8192, 8192})));
}

// Both images are smaller than one chunk, so each partition gets one write and one compare. The
// total is 8000 = 2 * (1000 + 3000). zImage moves progress 60, 65, 70. rd.gz starts again at 70,
// the bytes done before it, then goes to 85 and 100. The repeated 70 is that restart.
TEST_F(PatchApplyTest, EachPartitionsAttemptsStartFromTheBytesOfTheEarlierOnes) {
    Image("zImage", Pattern(1000, 64));
    Image("rd.bin", Pattern(3000, 65));
    ASSERT_EQ(Plan(), 0);

    ASSERT_EQ(Patch(), 0);

    EXPECT_EQ(gTotalBytes, 8000);
    EXPECT_THAT(progress_->Take(), ElementsAre(60, 60 + 1000 * 40 / 8000, 60 + 2000 * 40 / 8000,
                                               60 + 2000 * 40 / 8000, 60 + 5000 * 40 / 8000, 100));
}

// One failing step on the first attempt; the second attempt succeeds.
struct RetryCase {
    // label names the instance, fault is injected once between Plan() and Patch(), and message
    // must match exactly one log line.
    const char *label;
    Fault fault;
    const char *message;  // regular expression of the failure's line
};

class RetryTest : public PatchApplyTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, TheSecondAttemptFinishesThePartition) {
    // 20000 bytes take two writes per attempt: 16384, then 3616.
    Image("zImage", Pattern(20000, 66));
    ASSERT_EQ(Plan(), 0);
    InjectFaults({GetParam().fault});

    ASSERT_EQ(Patch(), 0);

    EXPECT_THAT(LoggedMatching(GetParam().message), SizeIs(1));
    // Whichever step failed, erase is logged for attempts "0/3" and "1/3", so the second attempt
    // starts over from the erase.
    EXPECT_THAT(Attempts("Erase", "/dev/mtd1"), ElementsAre("0/3", "1/3"));
    EXPECT_TRUE(Logged("UPDTDoPatch: Finish updating [zImage]"));
    ExpectWritten(Index("zImage"), images_["zImage"]);
    ExpectFisEntry("zImage", Start(1), Size(1), 20000);
    // Both attempts start from the partition's start: the progress steps back.
    const std::vector<int> progress = progress_->Take();
    // 60 appears twice because the second attempt's progress restarts from the bytes done before
    // this partition, which is 0.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 60), 2);
    EXPECT_EQ(progress.back(), 100);
}

// Instances are named by label. EIO's text is "(5) Input/output error". A corrupted write is
// caught only by the compare, here at the first chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    testing::Values(
        RetryCase{"Erase", Fault{FaultKind::kErase, "/dev/mtd1", 1, EIO, 0}, "UPDTDoPatch: QUILMTDErasePartition\\(\\) fail"},
        RetryCase{"Write", Fault{FaultKind::kWrite, "/dev/mtd1", 1, EIO, 0},
                  "patch_apply:[0-9]+\\(UPDTCopyFile\\) write file \\[/dev/mtd1\\] error: \\(5\\) Input/output error\\."},
        RetryCase{"Verify", Fault{FaultKind::kCorrupt, "/dev/mtd1", 1, EIO, 0},
                  "patch_apply:[0-9]+\\(UPDTVerifyFile\\) compare file \\[.*/zImage\\] vs \\[/dev/mtd1\\] error at "
                  "offset 0x0"}),
    [](const testing::TestParamInfo<RetryCase> &info) { return info.param.label; });

// 40960 bytes are written as 16384, 16384, 8192 and compared in 8192-byte chunks starting at 0,
// 8192 and 16384. Damage in the second write is therefore first seen by the third compare, and the
// log reports that compare's start. A later attempt still leaves the right image on the flash.
TEST_F(PatchApplyTest, ADifferenceInTheThirdComparedChunkIsReportedAtItsOffset) {
    Image("zImage", Pattern(40960, 67));
    ASSERT_EQ(Plan(), 0);
    // The second 16 KiB write starts at byte 16384.
    InjectFaults({Fault{FaultKind::kCorrupt, "/dev/mtd1", 2, EIO, 0}});

    ASSERT_EQ(Patch(), 0);

    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTVerifyFile\\) compare file \\[.*\\] vs \\[/dev/mtd1\\] "
                               "error at offset 0x16384"),
                SizeIs(1));
    ExpectWritten(Index("zImage"), images_["zImage"]);
}

// Three corruption faults spoil the three attempts in turn, so each one fails at verify. Patch()
// returns -1 after a single "3 counts failed" line, never logs the finish line for zImage, and
// stops before rd.gz.
TEST_F(PatchApplyTest, ThreeFailedVerificationsEndTheRunBeforeLaterPartitions) {
    Image("zImage", Pattern(10000, 68));
    Image("rd.bin", Pattern(5000, 69));
    ASSERT_EQ(Plan(), 0);
    InjectFaults({Fault{FaultKind::kCorrupt, "/dev/mtd1", 1, EIO, 0}, Fault{FaultKind::kCorrupt, "/dev/mtd1", 2, EIO, 0},
                  Fault{FaultKind::kCorrupt, "/dev/mtd1", 3, EIO, 0}});

    EXPECT_EQ(Patch(), -1);

    EXPECT_THAT(Attempts("Verify", "/dev/mtd1"), ElementsAre("0/3", "1/3", "2/3"));
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTDoPatch\\) Try to Update \\[/dev/mtd1\\] 3 counts failed \\.\\.\\."),
                SizeIs(1));
    EXPECT_FALSE(Logged("UPDTDoPatch: Finish updating [zImage]"));
    // The old directory entry stays; the next partition is not touched.
    const std::optional<FIS_ENTRY> zImage = FisEntry("zImage");
    ASSERT_TRUE(zImage.has_value());
    // The zImage entry still equals the fixture's original byte for byte, even after three rounds
    // of erase, write and compare.
    EXPECT_EQ(std::memcmp(&*zImage, &entries_[1], sizeof(FIS_ENTRY)), 0);
    ExpectUntouched(Index("rd.gz"));
}

// The size change is asked for once and refused. The run ends with -1 right there, so zImage sees
// no erase and no write and keeps its FIS entry.
TEST_F(PatchApplyTest, ARefusedGeometryEndsTheRunWithoutErasing) {
    Image("zImage", Pattern(10000, 70));
    ASSERT_EQ(Plan(), 0);
    InjectFaults({Fault{FaultKind::kGeometry, "/dev/mtd1", 1, EIO, 0}});

    EXPECT_EQ(Patch(), -1);

    EXPECT_TRUE(Logged("UPDTDoPatch: QUILMTDModifyPartitionSize() fail"));
    // The geometry counter shows the single refused request.
    EXPECT_EQ(View(1).geometries, 1u);
    ExpectUntouched(Index("zImage"));
}

// The fault hits /dev/mtd7, where the FIS entry update is refused.
TEST_F(PatchApplyTest, ARefusedFisEntryIsNotRetried) {
    Image("zImage", Pattern(10000, 71));
    ASSERT_EQ(Plan(), 0);
    InjectFaults({Fault{FaultKind::kFis, "/dev/mtd7", 1, EIO, 0}});

    EXPECT_EQ(Patch(), -1);

    EXPECT_TRUE(Logged("UPDTDoPatch: QUILMTDModifyFISEntry() fail"));
    // A single erase attempt shows that this failure ends the run at once instead of starting
    // another attempt.
    EXPECT_THAT(Attempts("Erase", "/dev/mtd1"), ElementsAre("0/3"));
    // The data is the new image already; the entry is the old one.
    ExpectWritten(Index("zImage"), images_["zImage"]);
    // The partition already holds the new image, while its entry keeps the old start, size and
    // datalen.
    ExpectFisEntry("zImage", Start(1), Size(1), partitions_[1].datalen);
}

// zImage needs 14 blocks, 13 full ones plus 5 bytes, but has 12, a shortfall of 2. rd.bin needs
// all 4 of its blocks. AllLib.tgz has 3 to spare. The resize grows zImage by 2 blocks, shifts
// rd.gz by 2, and takes those 2 blocks from the front of AllLib.tgz. vendor is fixed and is left
// alone.
TEST_F(PatchApplyTest, AGrownImageMovesThePartitionsAfterItBeforeTheyAreErased) {
    Image("zImage", Pattern(13 * kEraseSize + 5, 72));  // 14 blocks in a 12-block partition
    Image("rd.bin", Pattern(4 * kEraseSize - 100, 73));  // fills its partition
    Image("AllLib.tgz", Pattern(3 * kEraseSize, 74));   // 3 blocks to spare
    ASSERT_EQ(Plan(), 0);

    ASSERT_EQ(Patch(), 0);

    EXPECT_THAT(LoggedMatching("UPDTDoPatch\\([0-9]+\\): NEED RESIZE THE PARTITION"), SizeIs(1));
    // Two erase blocks: the 14 blocks zImage needs minus its 12.
    const uint32_t shift = 2 * kEraseSize;
    struct Expected {
        const char *name;
        const char *file;
        uint32_t start;
        uint32_t size;
    };
    for (const Expected &e : {Expected{"zImage", "zImage", Start(1), Size(1) + shift},
                              Expected{"rd.gz", "rd.bin", Start(2) + shift, Size(2)},
                              Expected{"AllLib.tgz", "AllLib.tgz", Start(3) + shift, Size(3) - shift}}) {
        SCOPED_TRACE(e.name);
        const size_t i = Index(e.name);
        // Each moved partition's geometry in the simulator must match its new FIS entry as well as
        // its data.
        EXPECT_EQ(View(i).start, e.start);
        EXPECT_EQ(View(i).size, e.size);
        ExpectWritten(i, images_[e.file]);
        ExpectFisEntry(e.name, e.start, e.size, static_cast<uint32_t>(images_[e.file].size()));
    }
    ExpectUntouched(Index("vendor"));
}

// With a shortfall of 3, the resize finds too few spare blocks. The run fails inside
// ErrUPDTAdjustPartitionSize, and the chip stays equal to its initial copy: nothing is erased or
// written.
TEST_F(PatchApplyTest, AnImpossibleResizeFailsBeforeAnyWrite) {
    // Short by 3 blocks; rd.gz and AllLib.tgz have one each to spare.
    Image("zImage", Pattern(15 * kEraseSize, 75));
    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Patch(), -1);

    EXPECT_THAT(LoggedMatching("ErrUPDTAdjustPartitionSize\\([0-9]+\\): negative balance"), SizeIs(1));
    EXPECT_THAT(LoggedMatching("UPDTDoPatch\\([0-9]+\\): fail to resize"), SizeIs(1));
    EXPECT_TRUE(Chip() == initialChip_);
}

// A 13-block image is one block short. The resize would move rd.gz, and a moved partition is
// rewritten from its package image. With rd.bin absent, the run fails while the chip is still as
// it was.
TEST_F(PatchApplyTest, APartitionTheResizeMovesNeedsItsImageBeforeAnythingIsErased) {
    // zImage takes the spare block of rd.gz, which the package does not carry.
    Image("zImage", Pattern(13 * kEraseSize, 78));
    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Patch(), -1);

    EXPECT_THAT(LoggedMatching("UPDTDoPatch\\([0-9]+\\): partition \\[rd.gz\\] must be rewritten but the package "
                               "has no image \\[rd.bin\\]"),
                SizeIs(1));
    EXPECT_TRUE(Chip() == initialChip_);
}

// A zero-length image adds no bytes, so the progress repeats 60 once per attempt. The partition
// fails all three attempts and Patch() returns -1.
TEST_F(PatchApplyTest, AnEmptyImageIsNeverWrittenAndTheProgressStaysAt60) {
    Image("zImage", "");
    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Patch(), -1);

    EXPECT_EQ(gTotalBytes, 0);
    // One value per attempt, three attempts in all.
    EXPECT_THAT(progress_->Take(), ElementsAre(60, 60, 60));
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTDoPatch\\) Try to Update \\[/dev/mtd1\\] 3 counts failed \\.\\.\\."),
                SizeIs(1));
}

TEST_F(PatchApplyTest, AMissingFisDirectoryIsAParameterError) {
    // Zero entries and a null directory are both refused before any work, each with its own
    // parameter-error line.
    EXPECT_EQ(UPDTDoPatch(entries_.data(), 0), -1);
    EXPECT_EQ(UPDTDoPatch(nullptr, 8), -1);

    EXPECT_THAT(LoggedMatching("UPDTDoPatch\\([0-9]+\\): parameter error "), SizeIs(2));
}

// An image of another length than the plan took fails the copy and the
// comparison, after saying how long it was.
struct LengthCase {
    // label names the instance. needed is the length passed to copy and verify: 1000 more or 1000
    // less than the 3000-byte file.
    const char *label;
    int64_t needed;
};

class ImageLengthTest : public PatchApplyTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ImageLengthTest, CopyAndVerifyFailOnAnImageOfAnotherLength) {
    const std::string image = Pattern(3000, 76);
    Image("zImage", image);
    const std::string path = std::string(gszUpdateDir) + "/zImage";
    // The partition is erased first, so the bytes the copy writes land on erased flash and
    // ExpectWritten can check the tail.
    ASSERT_EQ(QUILMTDErasePartition("/dev/mtd1"), 0);

    // A chunk size of 1024 splits the 3000 bytes into three chunks.
    EXPECT_EQ(UPDTCopyFile(path.c_str(), "/dev/mtd1", GetParam().needed, 1024), -1);
    EXPECT_EQ(UPDTVerifyFile(path.c_str(), "/dev/mtd1", GetParam().needed, 1024), -1);

    // In both cases the log gives the file's 3000 bytes next to the needed length. errno is 0
    // ("Success") because a file of the wrong length is not a system error.
    const std::string only = "read file \\[" + path + "\\] only 3000 bytes, " + std::to_string(GetParam().needed) +
                             " bytes needed: \\(0\\) Success\\.";
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTCopyFile\\) " + only), SizeIs(1));
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTVerifyFile\\) " + only), SizeIs(1));
    // The bytes that were there went onto the flash all the same.
    ExpectWritten(1, image);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLengthTest, testing::Values(LengthCase{"Shorter", 4000}, LengthCase{"Longer", 2000}),
                         [](const testing::TestParamInfo<LengthCase> &info) { return info.param.label; });

// Each open failure is logged with the path that failed. A missing source gives ENOENT's text, a
// missing flash device gives its own open error, and every call returns -1.
TEST_F(PatchApplyTest, CopyAndVerifyReportWhatCannotBeOpened) {
    const std::string missing = std::string(gszUpdateDir) + "/missing";

    EXPECT_EQ(UPDTCopyFile(missing.c_str(), "/dev/mtd1", 100, 16384), -1);
    EXPECT_EQ(UPDTVerifyFile(missing.c_str(), "/dev/mtd1", 100, 8192), -1);
    Image("zImage", Pattern(100, 77));
    EXPECT_EQ(UPDTCopyFile("zImage", "/dev/mtd42", 100, 16384), -1);

    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTCopyFile\\) open \\[" + missing +
                               "\\] error: \\(2\\) No such file or directory\\."),
                SizeIs(1));
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTVerifyFile\\) open \\[" + missing + "\\] error: .*"), SizeIs(1));
    EXPECT_THAT(LoggedMatching("patch_apply:[0-9]+\\(UPDTCopyFile\\) open \\[/dev/mtd42\\] error: .*"), SizeIs(1));
    // Nothing to copy is refused without a word.
    const size_t before = LogLines().size();
    EXPECT_EQ(UPDTCopyFile("zImage", "/dev/mtd1", 0, 16384), -1);
    EXPECT_EQ(UPDTVerifyFile("zImage", "/dev/mtd1", 100, 0), -1);
    EXPECT_EQ(UPDTCopyFile(nullptr, "/dev/mtd1", 100, 16384), -1);
    EXPECT_EQ(LogLines().size(), before);
}

}  // namespace
