// The patch plan: rows completed from the FIS directory and the package's
// images, the boot loader comparison, the flash limits, and the resize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "updater/flash/flash.h"

namespace {

using flash_test::FlashTest;
using flash_test::kEraseSize;
using flash_test::Pattern;
using test_support::WriteFile;
using testing::ElementsAre;
using testing::SizeIs;

// Rows of the plan by name.
PATCHINFO &Row(const char *name) {
    // Linear search by exact, case-sensitive name over the gPatchCount rows the plan filled. A
    // missing row throws std::out_of_range, which gtest reports as a failure of the calling test.
    for (int i = 0; i < gPatchCount; ++i) {
        if (std::string(gPatchInfo[i].name) == name) {
            return gPatchInfo[i];
        }
    }
    throw std::out_of_range(name);
}

// Fixture for plan tests. Images are written into the package, Plan() fills gPatchInfo from the
// FIS directory, and then rows and their "PATCHINFO:" log lines are checked.
class PatchPlanTest : public FlashTest {
protected:
    // The nblock and balance the plan logged for a partition.
    std::vector<std::string> PlanLine(const std::string &name) const {
        // Plan() logs one "PATCHINFO: part[name] ..." line per row; this returns the lines for one
        // partition.
        return LoggedMatching("PATCHINFO: part\\[" + name + "\\] .*");
    }

    // The row of a partition kept as the FIS directory describes it.
    void ExpectKept(const char *name) const {
        const size_t i = Index(name);
        const PATCHINFO &row = Row(name);
        EXPECT_EQ(row.start, Start(i));
        EXPECT_EQ(row.size, Size(i));
        EXPECT_EQ(row.datalen, partitions_[i].datalen);
        // Data blocks round up, so one byte past a block boundary counts one more block. The
        // balance is the partition's blocks minus these, e.g. 2 - 1 = 1 for a 2-block partition
        // holding one byte.
        const int dataBlocks = static_cast<int>((partitions_[i].datalen + kEraseSize - 1) / kEraseSize);
        EXPECT_EQ(row.balance, static_cast<int>(partitions_[i].blocks) - dataBlocks);
        EXPECT_EQ(row.adjust, 0);
        EXPECT_EQ(row.fneedupdate, 0);
        // A kept row logs nblock[0], because no new image is counted for it.
        EXPECT_THAT(PlanLine(name), ElementsAre(testing::HasSubstr("nblock[0]")));
    }
};

// zImage fills 5 of 12 blocks, a balance of 7. rd.bin takes 3 blocks plus 1 byte, so 4 of 4, a
// balance of 0. quilcfg takes one byte, so 1 of 2, a balance of 1. The other partitions keep their
// directory rows.
TEST_F(PatchPlanTest, ImagesOfThePackageAreRewrittenAtTheirPartitionsPlaces) {
    WriteImage("zImage", Pattern(5 * kEraseSize, 50));
    WriteImage("rd.bin", Pattern(3 * kEraseSize + 1, 51));
    WriteImage("quilcfg", Pattern(1, 52));

    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(gEraseBlockSize, kEraseSize);
    const PATCHINFO &zImage = Row("zImage");
    EXPECT_EQ(zImage.start, Start(Index("zImage")));
    EXPECT_EQ(zImage.size, Size(Index("zImage")));
    EXPECT_EQ(zImage.datalen, 5 * kEraseSize);
    EXPECT_EQ(zImage.balance, 12 - 5);
    EXPECT_EQ(zImage.fneedupdate, 1);
    // One byte past a block boundary needs one more block.
    EXPECT_EQ(Row("rd.gz").datalen, 3 * kEraseSize + 1);
    EXPECT_EQ(Row("rd.gz").balance, 4 - 4);
    EXPECT_THAT(PlanLine("rd.gz"), ElementsAre(testing::HasSubstr("nblock[4] balance[0] fneedupdate[1]")));
    EXPECT_EQ(Row("quilcfg").balance, 2 - 1);
    EXPECT_EQ(Row("quilcfg").fneedupdate, 1);
    for (const char *kept : {"AllLib.tgz", "vendor", "RedBoot Config", "FIS Directory"}) {
        SCOPED_TRACE(kept);
        ExpectKept(kept);
    }
    char flash[64];
    // The flash is 30 erase blocks, logged as eight hex digits together with the block size.
    std::snprintf(flash, sizeof flash, "flashsize = 0x%08X, eraseblock = 0x%08X", 30 * kEraseSize, kEraseSize);
    EXPECT_TRUE(Logged(flash));
    // One line for each of the eight rows.
    EXPECT_THAT(LoggedMatching("PATCHINFO: .*"), SizeIs(8));
}

TEST_F(PatchPlanTest, AnImageFillingItsPartitionExactlyLeavesNoBalance) {
    // The image is exactly as long as the partition, 6 full blocks, so the balance is 0 and the
    // partition is still marked for rewrite.
    WriteImage("AllLib.tgz", Pattern(Size(Index("AllLib.tgz")), 53));

    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Row("AllLib.tgz").balance, 0);
    EXPECT_EQ(Row("AllLib.tgz").fneedupdate, 1);
    EXPECT_THAT(PlanLine("AllLib.tgz"), ElementsAre(testing::HasSubstr("nblock[6] balance[0]")));
}

// A file missing from the package logs why and leaves its row as the directory has it; the images
// the package does carry are still planned.
TEST_F(PatchPlanTest, APackageWithoutVendorKeepsTheVendorPartition) {
    WriteImage("zImage", Pattern(1000, 54));

    ASSERT_EQ(Plan(), 0);

    ExpectKept("vendor");
    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): file \\[vendor\\] not included in the patch package "),
                SizeIs(1));
    EXPECT_EQ(Row("zImage").fneedupdate, 1);
}

// The boot loader is compared with the partition's content filled up with
// erased bytes to the partition's length.
struct BootLoaderCase {
    // changeOneByte flips bit 0 of byte 100. fullLength uses the partition's whole old content,
    // data plus erased tail, instead of the data length alone. expectRewrite is the fneedupdate
    // the plan must set.
    const char *label;
    bool changeOneByte;
    bool fullLength;  // the image is as long as the partition
    int expectRewrite;
};

class BootLoaderComparisonTest : public PatchPlanTest, public testing::WithParamInterface<BootLoaderCase> {};

TEST_P(BootLoaderComparisonTest, RewritesOnlyWhatDiffers) {
    const BootLoaderCase &c = GetParam();
    const size_t redBoot = Index("RedBoot");
    std::string image = c.fullLength ? OldContent(redBoot) : Pattern(partitions_[redBoot].datalen, 1);
    // This confirms Pattern(datalen, 1) reproduces the partition's old data before the case relies
    // on it.
    ASSERT_EQ(image.substr(0, partitions_[redBoot].datalen), Bytes(redBoot).substr(0, partitions_[redBoot].datalen));
    if (c.changeOneByte) {
        image[100] = static_cast<char>(image[100] ^ 0x01);
    }
    WriteImage("RedBoot.msys", image);

    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Row("RedBoot").fneedupdate, c.expectRewrite);
    // The skip message appears exactly when the images match.
    EXPECT_EQ(Logged("Skipping RedBoot.msys due to the checksum matches"), c.expectRewrite == 0);
    if (c.expectRewrite) {
        EXPECT_EQ(Row("RedBoot").datalen, image.size());
    } else {
        ExpectKept("RedBoot");
    }
    // No /tmp/imgbuff.tmp may remain after planning, whatever the comparison's outcome.
    EXPECT_FALSE(appliance_->Exists("/tmp/imgbuff.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BootLoaderComparisonTest,
                         testing::Values(BootLoaderCase{"Identical", false, false, 0},
                                         BootLoaderCase{"IdenticalFullLength", false, true, 0},
                                         BootLoaderCase{"OneByteChanged", true, false, 1}),
                         [](const testing::TestParamInfo<BootLoaderCase> &info) { return info.param.label; });

// An image that cannot be read is never shown to match, so the boot loader is planned for rewrite
// and the read error's text is logged.
TEST_F(PatchPlanTest, ABootLoaderImageThatCannotBeReadIsRewritten) {
    // A directory at the image's name: it cannot be read as an image.
    appliance_->MakeDir(std::string(flash_test::kUpdateDir) + "/RedBoot.msys");

    ASSERT_EQ(Plan(), 0);

    EXPECT_EQ(Row("RedBoot").fneedupdate, 1);
    EXPECT_THAT(LoggedMatching("patch_plan:[0-9]+ fail to read Image \\(RedBoot.msys\\): Is a directory"), SizeIs(1));
}

TEST_F(PatchPlanTest, ALayoutPartitionMissingFromTheFisDirectoryFailsThePlan) {
    // Removing rd.gz's entry leaves layout partition 2 with nothing to describe it, and the plan
    // stops with -1.
    entries_.erase(entries_.begin() + static_cast<long>(Index("rd.gz")));

    EXPECT_EQ(Plan(), -1);

    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): get idx of partition 2 \\[rd.gz\\] fail"), SizeIs(1));
}

// Only rewritten images count towards the blocks of the flash (30 here); the
// kept partitions' data does not.
struct FlashLimitCase {
    // imageBlocks is the size, in erase blocks, of the only image, zImage. expected is Plan()'s
    // result: 30 blocks fill the flash exactly and pass, while 31 are refused.
    uint32_t imageBlocks;
    int expected;
};

class FlashLimitTest : public PatchPlanTest, public testing::WithParamInterface<FlashLimitCase> {};

TEST_P(FlashLimitTest, TotalOfRewrittenImagesMustFitTheFlash) {
    WriteImage("zImage", Pattern(GetParam().imageBlocks * kEraseSize, 55));

    EXPECT_EQ(Plan(), GetParam().expected);

    // The refusal line carries the total block count and appears only when Plan() fails.
    const auto refusal = LoggedMatching(
        "UPDTInitPatchInfo\\([0-9]+\\): the binary size exceeds flash size limit\\(total = " +
        std::to_string(GetParam().imageBlocks) + "\\)");
    EXPECT_EQ(refusal.size(), GetParam().expected == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashLimitTest, testing::Values(FlashLimitCase{30, 0}, FlashLimitCase{31, -1}));

// vendor is fixed, so an image one byte too large cannot borrow blocks and the plan is refused.
TEST_F(PatchPlanTest, AnImageLargerThanItsFixedPartitionIsRefused) {
    WriteImage("vendor", Pattern(Size(Index("vendor")) + 1, 56));

    EXPECT_EQ(Plan(), -1);

    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): image \\[vendor\\] does not fit into the fixed "
                               "partition \\[vendor\\]"),
                SizeIs(1));
}

// Without its own entry, the FIS Directory's address and size are logged as 0 and the flash size
// comes out as 0, so the plan fails. mtd0's address is logged as kFlashBase.
TEST_F(PatchPlanTest, AFisDirectoryWithoutItsOwnEntryHasNoFlashSize) {
    entries_.erase(entries_.begin() + static_cast<long>(Index("FIS Directory")));

    EXPECT_EQ(Plan(), -1);

    char span[128];
    std::snprintf(span, sizeof span, "ulAddrMtd7 = 0, ulAddrMtd0 = %x, ulSizeMtd7 = 0", flash_test::kFlashBase);
    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): " + std::string(span)), SizeIs(1));
    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): flashsize == 0"), SizeIs(1));
}

TEST_F(PatchPlanTest, AnEmptyFisDirectoryIsAParameterError) {
    EXPECT_EQ(UPDTInitPatchInfo(entries_.data(), 0), -1);
    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);

    EXPECT_THAT(LoggedMatching("UPDTInitPatchInfo\\([0-9]+\\): parameter error "), SizeIs(2));
}

TEST_F(PatchPlanTest, PartitionNamesAreLookedUpWithoutRegardToCase) {
    // Lookups ignore case: "ZIMAGE" finds zImage on /dev/mtd1. Unknown names return nullptr or -1,
    // and each lookup logs one line.
    EXPECT_STREQ(SzUPDTGetDeviceByName("ZIMAGE"), "/dev/mtd1");
    EXPECT_STREQ(SzUPDTGetDeviceByName("redboot config"), "/dev/mtd6");
    EXPECT_EQ(SzUPDTGetDeviceByName("kernel"), nullptr);
    EXPECT_EQ(GetIdxByName("fis directory", entries_.data(), static_cast<int>(entries_.size())),
              static_cast<int>(Index("FIS Directory")));
    EXPECT_EQ(GetIdxByName("kernel", entries_.data(), static_cast<int>(entries_.size())), -1);

    EXPECT_THAT(LoggedMatching("SzUPDTGetDeviceByName\\([0-9]+\\): unknown partition name \\[kernel\\]"), SizeIs(1));
    EXPECT_THAT(LoggedMatching("GetIdxByName\\([0-9]+\\): unknown partition name \\[kernel\\]"), SizeIs(1));
}

// What the appliance's cksum prints, and the two words taken from it.
struct ChecksumCase {
    // output is what the fake cksum prints. crc and size are the words expected in the 16-byte
    // buffers, so each holds at most 15 characters.
    const char *label;
    const char *output;
    const char *crc;
    const char *size;
};

class ChecksumWordsTest : public FlashTest, public testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumWordsTest, TakesTheFirstTwoWordsOfTheAppliancesCksum) {
    // The script's printf turns the two-character "\n" and "\t" sequences of a case into newline
    // and tab.
    appliance_->WriteScript("/usr/bin/cksum", std::string("printf '") + GetParam().output + "'\n");
    // The buffers start as "x", so the NoOutput case shows they are cleared to empty rather than
    // left alone.
    char crc[16] = "x";
    char size[16] = "x";

    // The device name is only passed on; the script ignores it.
    ASSERT_EQ(UPDTGetChecksum("/dev/mtd0", crc, size), 0);

    EXPECT_STREQ(crc, GetParam().crc);
    EXPECT_STREQ(size, GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumWordsTest,
    testing::Values(ChecksumCase{"Plain", "4038471504 8192 /dev/mtd0\\n", "4038471504", "8192"},
                    ChecksumCase{"LongWordsCut", "1234567890123456789 98765432109876543210\\n", "123456789012345",
                                 "987654321098765"},
                    ChecksumCase{"Blanks", "  \\t 17\\t\\t 23 \\n", "17", "23"},
                    ChecksumCase{"NoOutput", "", "", ""}),
    [](const testing::TestParamInfo<ChecksumCase> &info) { return info.param.label; });

// Runs the host's real cksum. The file name holds a quote, "$(" and spaces, so it reaches cksum
// intact only as one quoted word. Equal content must give equal checksums, different content
// different ones, and the size word must be the byte count 777.
TEST_F(FlashTest, ChecksumsOfTheHostsCksumFollowTheContent) {
    // A name that only survives the shell as one quoted word.
    const std::string odd = std::string(gszUpdateDir) + "/it's $(an) image";
    WriteFile(odd, Pattern(777, 57));
    WriteFile(odd + ".copy", Pattern(777, 57));
    WriteFile(odd + ".other", Pattern(777, 58));
    char crc[3][16] = {};
    char size[3][16] = {};

    ASSERT_EQ(UPDTGetChecksum(odd.c_str(), crc[0], size[0]), 0);
    ASSERT_EQ(UPDTGetChecksum((odd + ".copy").c_str(), crc[1], size[1]), 0);
    ASSERT_EQ(UPDTGetChecksum((odd + ".other").c_str(), crc[2], size[2]), 0);

    EXPECT_STREQ(size[0], "777");
    EXPECT_STRNE(crc[0], "");
    EXPECT_STREQ(crc[0], crc[1]);
    EXPECT_STRNE(crc[0], crc[2]);
}

// The resize works on the plan alone.
class ResizeTest : public FlashTest {
protected:
    // The eight-partition plan at the test flash's places, with balances.
    void SetBalances(const std::vector<int> &balances) {
        // Every row takes the test flash's start and size plus the given balance, and only rows
        // with a negative balance are marked for update. balances needs one entry per row.
        gEraseBlockSize = kEraseSize;
        for (int i = 0; i < gPatchCount; ++i) {
            gPatchInfo[i].start = Start(static_cast<size_t>(i));
            gPatchInfo[i].size = Size(static_cast<size_t>(i));
            gPatchInfo[i].balance = balances[static_cast<size_t>(i)];
            gPatchInfo[i].fneedupdate = balances[static_cast<size_t>(i)] < 0 ? 1 : 0;
        }
        // before_ keeps the rows as set, so tests can see which fields the resize changed.
        std::copy_n(gPatchInfo, gPatchCount, before_);
    }

    // Rows past gPatchCount stay zero.
    PATCHINFO before_[kPatchRowsMax] = {};
};

// Compares the six numeric fields; names are not compared.
bool SameRow(const PATCHINFO &a, const PATCHINFO &b) {
    return a.start == b.start && a.size == b.size && a.datalen == b.datalen && a.balance == b.balance &&
           a.adjust == b.adjust && a.fneedupdate == b.fneedupdate;
}

// zImage (row 1) is 2 blocks short and AllLib.tgz (row 3) has 5 to spare. zImage grows by 2 blocks
// at the same start. rd.gz keeps its size but starts 2 blocks later, so it must be rewritten.
// AllLib.tgz starts 2 blocks later and is 2 smaller, leaving a balance of 5 - 2 = 3.
TEST_F(ResizeTest, AGrownKernelBorrowsFromTheLibraryAndPushesTheRamdisk) {
    // zImage is short by 2 blocks, AllLib.tgz has 5 to spare.
    SetBalances({0, -2, 0, 5, 0, 0, 0, 0});
    ASSERT_TRUE(UPDTHasNegativeBalance(gPatchInfo, gPatchCount));

    ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount), 0);

    EXPECT_TRUE(SameRow(gPatchInfo[0], before_[0]));
    const PATCHINFO &zImage = gPatchInfo[1];
    EXPECT_EQ(zImage.start, before_[1].start);
    EXPECT_EQ(zImage.size, before_[1].size + 2 * kEraseSize);
    EXPECT_EQ(zImage.adjust, 2);
    EXPECT_EQ(zImage.balance, 0);
    EXPECT_EQ(zImage.fneedupdate, 1);
    const PATCHINFO &rd = gPatchInfo[2];
    EXPECT_EQ(rd.start, before_[2].start + 2 * kEraseSize);
    EXPECT_EQ(rd.size, before_[2].size);
    EXPECT_EQ(rd.fneedupdate, 1);
    const PATCHINFO &lib = gPatchInfo[3];
    EXPECT_EQ(lib.start, before_[3].start + 2 * kEraseSize);
    EXPECT_EQ(lib.size, before_[3].size - 2 * kEraseSize);
    EXPECT_EQ(lib.adjust, -2);
    EXPECT_EQ(lib.balance, 3);
    EXPECT_EQ(lib.fneedupdate, 1);
    // The moved partitions stay adjacent.
    EXPECT_EQ(zImage.start + zImage.size, rd.start);
    EXPECT_EQ(rd.start + rd.size, lib.start);
    EXPECT_EQ(lib.start + lib.size, before_[4].start);
    for (int i = 4; i < gPatchCount; ++i) {
        EXPECT_TRUE(SameRow(gPatchInfo[i], before_[i])) << gPatchInfo[i].name;
    }
    EXPECT_FALSE(UPDTHasNegativeBalance(gPatchInfo, gPatchCount));
}

// rd.gz and AllLib.tgz both have 3 blocks to spare. rd.gz, the earlier one, gives the block, so
// only rows 1 and 2 change.
TEST_F(ResizeTest, OfEqualDonorsTheEarlierGives) {
    SetBalances({0, -1, 3, 3, 0, 0, 0, 0});

    ASSERT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount), 0);

    EXPECT_EQ(gPatchInfo[2].adjust, -1);
    EXPECT_EQ(gPatchInfo[2].start, before_[2].start + kEraseSize);
    EXPECT_EQ(gPatchInfo[2].size, before_[2].size - kEraseSize);
    // The shift ends at the donor: the library stays where it is.
    EXPECT_TRUE(SameRow(gPatchInfo[3], before_[3]));
}

// vendor and quilcfg have 7 blocks to spare each but are fixed. AllLib.tgz has 1 of the 2 needed,
// so the resize fails and the fixed rows keep a balance of 7.
TEST_F(ResizeTest, FixedPartitionsNeverGiveBlocks) {
    // Only vendor and quilcfg have room; AllLib.tgz has one block.
    SetBalances({0, -2, 0, 1, 7, 7, 0, 0});

    EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount), -1);

    EXPECT_THAT(LoggedMatching("ErrUPDTAdjustPartitionSize\\([0-9]+\\): negative balance"), SizeIs(1));
    EXPECT_EQ(gPatchInfo[4].balance, 7);
    EXPECT_EQ(gPatchInfo[5].balance, 7);
}

TEST_F(ResizeTest, NoMovablePartitionWithRoomFailsTheResize) {
    // Apart from the shortfall every balance is zero, so nothing can give a block.
    SetBalances({0, -1, 0, 0, 0, 0, 0, 0});

    EXPECT_EQ(ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount), -1);

    EXPECT_THAT(LoggedMatching("ErrUPDTAdjustPartitionSize\\([0-9]+\\): negative balance"), SizeIs(1));
}

TEST(FixedPartitionTest, TheFourFixedPartitionsWhateverTheCase) {
    // The four fixed names match in any case. "vendor2" shows that the whole name must match, and
    // empty or null names are not fixed.
    for (const char *fixed : {"quilcfg", "VENDOR", "RedBoot Config", "fis directory"}) {
        EXPECT_TRUE(UPDTIsFixedPartition(fixed)) << fixed;
    }
    for (const char *movable : {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor2", ""}) {
        EXPECT_FALSE(UPDTIsFixedPartition(movable)) << movable;
    }
    EXPECT_FALSE(UPDTIsFixedPartition(nullptr));
}

TEST(NegativeBalanceTest, LooksAtTheGivenRowsOnly) {
    // The rows are zero-initialised and only the third is negative, so a count of 2 stops before
    // it.
    PATCHINFO rows[3] = {};
    rows[2].balance = -1;
    EXPECT_FALSE(UPDTHasNegativeBalance(rows, 2));
    EXPECT_TRUE(UPDTHasNegativeBalance(rows, 3));
}

}  // namespace
