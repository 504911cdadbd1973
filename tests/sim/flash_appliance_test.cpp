// Flash appliances as the updater's own MTD layer reads them through
// UPDATER_ROOT: a FIS directory in the boot loader's format and partition
// files that hold an image followed by erased bytes.
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/file.h"
#include "sim_process.h"
#include "updater/flash/flash.h"

namespace {

using sim_test::Build;
using sim_test::SizeOf;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

// Pairs the `--model` name handed to `Build` with the layout table that the directory read back
// must match. The name also labels each instantiated test.
struct FlashModel {
    const char *model;
    const FLASH_LAYOUT *layout;
};

// Calls `QUILMTDGetPartitionInfo` twice. The first call passes no buffer and learns the entry
// count and the bytes needed. The second fills a vector of exactly that many entries. A count of
// zero or below fails the expectations and returns an empty vector, so callers' loops do nothing.
std::vector<FIS_ENTRY> ReadDirectory(const char *fisDevice) {
    int cbUsed = -1;
    const int count = QUILMTDGetPartitionInfo(fisDevice, nullptr, 0, &cbUsed);
    EXPECT_GT(count, 0);
    // The byte count must be whole records: for example, 8 entries need exactly 8 *
    // sizeof(FIS_ENTRY) bytes.
    EXPECT_EQ(cbUsed, count * static_cast<int>(sizeof(FIS_ENTRY)));
    // Keeps a negative count from turning into a huge vector size.
    std::vector<FIS_ENTRY> entries(count > 0 ? count : 0);
    EXPECT_EQ(QUILMTDGetPartitionInfo(fisDevice, entries.data(), cbUsed, &cbUsed), count);
    return entries;
}

// The value-initialized struct makes this return 0 when the device query fails.
uint32_t EraseSize(const char *device) {
    mtd_info_user info{};
    EXPECT_EQ(QUILMTDGetDeviceInfo(device, &info, sizeof info), 0);
    return info.erasesize;
}

// 0xFF is the erased flash value; an empty view counts as all erased.
bool AllErased(std::string_view bytes) { return bytes.find_first_not_of('\xFF') == std::string_view::npos; }

// Entry i of the directory is backed by the file dev/mtd<i> under the appliance root, so directory
// order and device numbers must agree.
std::string PartitionFile(const TempDir &dir, size_t index) { return dir.Path("dev/mtd" + std::to_string(index)); }

class FlashAppliance : public testing::TestWithParam<FlashModel> {
protected:
    const FLASH_LAYOUT &layout() const { return *GetParam().layout; }
};

// With no size options the build uses 64 KiB erase blocks. Partitions must follow each other from
// offset 0 with no gaps, each start equal to the previous start plus size.
TEST_P(FlashAppliance, DirectoryListsTheLayoutsPartitionsOneAfterAnother) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", GetParam().model});
    ScopedEnv root("UPDATER_ROOT", dir.path());

    const std::vector<FIS_ENTRY> entries = ReadDirectory(layout().fisDevice);
    ASSERT_EQ(static_cast<int>(entries.size()), layout().count);
    const uint32_t eraseSize = EraseSize(layout().fisDevice);
    EXPECT_EQ(eraseSize, 65536u);
    uint32_t next = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const FIS_ENTRY &entry = entries[i];
        EXPECT_STREQ(entry.name, layout().rows[i].name);
        EXPECT_EQ(entry.start, next) << entry.name;
        EXPECT_EQ(entry.size % eraseSize, 0u) << entry.name;
        EXPECT_GT(entry.datalen, 0u) << entry.name;
        // Data must be neither empty nor fill its partition, so every partition has an erased
        // tail.
        EXPECT_LT(entry.datalen, entry.size) << entry.name;
        // Each backing file is exactly as long as its partition, not as its data.
        EXPECT_EQ(SizeOf(PartitionFile(dir, i)), entry.size) << entry.name;
        next = entry.start + entry.size;
    }
}

TEST_P(FlashAppliance, EveryPartitionHoldsItsImageFollowedByErasedBytes) {
    TempDir dir;
    // A 1 MiB flash with 8 KiB blocks keeps the partition files small.
    Build({"appliance", dir.path(), "--model", GetParam().model, "--flash-size", "1M", "--erasesize", "8K"});
    ScopedEnv root("UPDATER_ROOT", dir.path());

    const std::vector<FIS_ENTRY> entries = ReadDirectory(layout().fisDevice);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string bytes = ReadFile(PartitionFile(dir, i));
        const std::string_view data = std::string_view(bytes).substr(0, entries[i].datalen);
        // The directory partition stores the directory itself, so its first 256-byte record must
        // equal entry 0 as the MTD layer returned it.
        if (strcasecmp(entries[i].name, "FIS Directory") == 0) {
            const std::string first(reinterpret_cast<const char *>(&entries[0]), sizeof(FIS_ENTRY));
            EXPECT_EQ(data.substr(0, sizeof(FIS_ENTRY)), first);
        } else {
            EXPECT_TRUE(data.starts_with("QFMSIM " + std::string(layout().rows[i].file) + " ")) << entries[i].name;
            EXPECT_FALSE(AllErased(data.substr(data.size() - 64))) << entries[i].name;
        }
        // Every byte past datalen up to the partition end must be erased.
        EXPECT_TRUE(AllErased(std::string_view(bytes).substr(entries[i].datalen))) << entries[i].name;
    }
}

TEST_P(FlashAppliance, FlashSizeAndEraseBlockShapeTheDirectory) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", GetParam().model, "--flash-size", "1M", "--erasesize", "8K"});
    ScopedEnv root("UPDATER_ROOT", dir.path());

    const std::vector<FIS_ENTRY> entries = ReadDirectory(layout().fisDevice);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(EraseSize(layout().fisDevice), 8192u);
    // From the first start to the last end the partitions cover exactly the chosen 1M, that is 1
    // << 20 bytes or 128 blocks of 8 KiB.
    EXPECT_EQ(entries.back().start + entries.back().size - entries.front().start, 1u << 20);
    for (const FIS_ENTRY &entry : entries) {
        EXPECT_EQ(entry.start % 8192, 0u) << entry.name;
        EXPECT_EQ(entry.size % 8192, 0u) << entry.name;
    }
}

// `--part` sizes a partition in erase blocks, so zImage gets 12 * 8192 = 98304 bytes. `--datalen`
// sets data lengths; the option names the file rd.bin, while the entry checked is rd.gz.
TEST_P(FlashAppliance, PartitionSizeAndDataLengthCanBeChosen) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", GetParam().model, "--flash-size", "1M", "--erasesize", "8K", "--part",
           "zImage=12blocks", "--datalen", "vendor=100", "--datalen", "rd.bin=5000"});
    ScopedEnv root("UPDATER_ROOT", dir.path());

    const std::vector<FIS_ENTRY> entries = ReadDirectory(layout().fisDevice);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string name = entries[i].name;
        if (name == "zImage") {
            EXPECT_EQ(entries[i].size, 12u * 8192);
        }
        if (name == "vendor" || name == "rd.gz") {
            const uint32_t wanted = name == "vendor" ? 100 : 5000;
            EXPECT_EQ(entries[i].datalen, wanted);
            const std::string bytes = ReadFile(PartitionFile(dir, i));
            // The last data byte is set and everything from `wanted` on is erased, so the data
            // ends exactly at the chosen length. For vendor that means byte 99 is set and bytes
            // from 100 on are erased.
            EXPECT_NE(static_cast<uint8_t>(bytes[wanted - 1]), 0xFFu);
            EXPECT_TRUE(AllErased(std::string_view(bytes).substr(wanted)));
        }
    }
}

// Two builds that differ only in `--locked`: erasing /dev/mtd1 returns -1 on the locked appliance
// and 0 on the open one.
TEST_P(FlashAppliance, LockedFlashRefusesErase) {
    TempDir locked;
    TempDir open;
    Build({"appliance", locked.path(), "--model", GetParam().model, "--flash-size", "1M", "--erasesize", "8K",
           "--locked"});
    Build({"appliance", open.path(), "--model", GetParam().model, "--flash-size", "1M", "--erasesize", "8K"});
    {
        ScopedEnv root("UPDATER_ROOT", locked.path());
        EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), -1);
    }
    ScopedEnv root("UPDATER_ROOT", open.path());
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), 0);
}

// Each `FlashAppliance` test runs once per model, and the generated test name is the model string,
// such as "eight".
INSTANTIATE_TEST_SUITE_P(Models, FlashAppliance,
                         testing::Values(FlashModel{"eight", &kLayoutEightPartitions},
                                         FlashModel{"six", &kLayoutSixPartitions}),
                         [](const auto &info) { return std::string(info.param.model); });

// The image bytes follow the release: another build or seed changes them,
// the same release repeats them.
TEST(FlashImages, FollowTheRelease) {
    // `options` follow `--model six`; `same` says whether /dev/mtd1 must equal the reference
    // build's bytes.
    struct Case {
        std::vector<std::string> options;
        bool same;
    };
    const std::vector<Case> cases = {
        {{"--build", "2200"}, true},
        {{"--build", "2201"}, false},
        {{"--build", "2200", "--seed", "7"}, false},
        {{"--version", "4.1", "--build", "2200"}, false},
    };
    // The reference uses only `--build 2200`. The first case repeats it exactly, and each other
    // case changes the build, the seed or the version.
    TempDir reference;
    Build({"appliance", reference.path(), "--model", "six", "--build", "2200"});
    const std::string referenceImage = ReadFile(reference.Path("dev/mtd1"));
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"appliance", dir.path(), "--model", "six"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Build(args);
        // The last option labels a failing case, e.g. "7" for the seed case.
        EXPECT_EQ(ReadFile(dir.Path("dev/mtd1")) == referenceImage, c.same) << c.options.back();
    }
}

// "simctl partitions" shows every partition with the CRC that cksum gives
// for the data the partition holds.
TEST(PartitionsCommand, ShowsEveryPartitionWithTheCrcOfItsData) {
    TempDir dir;
    Build({"appliance", dir.path(), "--model", "eight", "--flash-size", "1M", "--erasesize", "8K"});
    // The listing comes from the simctl process, while the CRCs below are computed from the files
    // directly.
    const sim_test::Result listing = sim_test::Simctl({"partitions", dir.path()});
    ASSERT_EQ(listing.status, 0) << listing.err;

    ScopedEnv root("UPDATER_ROOT", dir.path());
    // In the eight-partition model the directory is read from /dev/mtd7.
    const std::vector<FIS_ENTRY> entries = ReadDirectory("/dev/mtd7");
    for (size_t i = 0; i < entries.size(); ++i) {
        // The CRC covers only the first datalen bytes, not the erased tail.
        const std::string crc = sim_test::CksumOfPrefix(PartitionFile(dir, i), entries[i].datalen);
        ASSERT_FALSE(crc.empty());
        // The search needs a newline before the device name, so the listing's first line is never
        // taken for a partition row.
        const size_t line = listing.out.find("\n/dev/mtd" + std::to_string(i) + " ");
        ASSERT_NE(line, std::string::npos) << listing.out;
        // The row runs to the next newline; on the last line `find` returns npos and `substr`
        // takes the rest of the output.
        const std::string text = listing.out.substr(line + 1, listing.out.find('\n', line + 1) - line - 1);
        EXPECT_NE(text.find(entries[i].name), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(" " + crc)) << text;
    }
}

}  // namespace
