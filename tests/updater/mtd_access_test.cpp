/*
 * Runs the updater's flash access calls against a simulated flash that is built under a temporary
 * root, with UPDATER_ROOT pointing at it. Each test starts from the four-partition layout, and
 * some replace it with eight partitions. The tests then check three things: the partition files
 * under dev/, the simulated lock flags read back through ReadFlashView, and the error lines
 * written to var/log/messages. Most failures are logged as "err: <op>(<line>): <text>", and
 * CountOpLines matches that form. The partition directory is read in two passes: a call with no
 * buffer returns the entry count and the bytes needed, and a second call copies the entries.
 */
#include <endian.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mtd_model.h"
#include "qlib/error.h"
#include "test_support/temp_dir.h"
#include "updater/flash/flash.h"

namespace {

using platform::mtdsim::BuildFisDirectory;
using platform::mtdsim::CreateFlash;
using platform::mtdsim::Fault;
using platform::mtdsim::FaultKind;
using platform::mtdsim::FisEntryLayout;
using platform::mtdsim::FlashLayout;
using platform::mtdsim::ReadFlashView;
using platform::mtdsim::WriteFaults;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Every start and size below is a multiple of this value, so the block counts in LockedBlocksOf
// divide exactly.
constexpr uint32_t kErase = 4096;
// This is the FIS Directory, the fourth entry of FourPartitions.
constexpr const char *kFisDevice = "/dev/mtd3";

// mtd0 to mtd3 in this order on the flash; the second name is 15 characters.
std::vector<FisEntryLayout> FourPartitions() {
    // The layout takes 4 + 8 + 8 + 1 = 21 blocks, one after another starting at 0.
    return {
        {"RedBoot", 0, 4 * kErase, 100},
        {"averyveryverylo", 4 * kErase, 8 * kErase, 200},
        {"rd.gz", 12 * kErase, 8 * kErase, 300},
        {"FIS Directory", 20 * kErase, kErase, kErase},
    };
}

// Seven one-block partitions sit at blocks 0 to 6, and the directory sits at block 7, so it lists
// 8 entries of 256 bytes, which is 2048 bytes.
std::vector<FisEntryLayout> EightPartitions() {
    std::vector<FisEntryLayout> entries;
    for (uint32_t i = 0; i < 7; ++i) {
        entries.push_back({"part" + std::to_string(i), i * kErase, kErase, i});
    }
    entries.push_back({"FIS Directory", 7 * kErase, kErase, kErase});
    return entries;
}

class MtdAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFlash(FourPartitions());
        // Failures are logged to var/log/messages under the root, and LogLines reads that file.
        std::filesystem::create_directories(root_.Path("var/log"));
    }

    void MakeFlash(const std::vector<FisEntryLayout> &entries) {
        FlashLayout layout;
        layout.erase_size = kErase;
        layout.entries = entries;
        ASSERT_TRUE(CreateFlash(root_.path(), layout));
    }

    // This is the backing file of mtd n. Tests write and read partition contents through it
    // directly.
    std::string File(int n) const { return root_.Path("dev/mtd" + std::to_string(n)); }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(root_.Path("var/log/messages")));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // Lines "<op>(<line>): <text>" at error priority.
    int CountOpLines(const std::string &op, const std::string &text) const {
        const std::vector<std::string> lines = LogLines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
            const std::string head = "err: " + op + "(";
            const size_t close = line.find("): ");
            return line.starts_with(head) && close != std::string::npos && close > head.size() &&
                   line.substr(head.size(), close - head.size()).find_first_not_of("0123456789") ==
                       std::string::npos &&
                   line.substr(close + 3) == text;
        }));
    }

    // The whole line must equal "err: " followed by the text, so this matches messages logged
    // without the "op(line): " prefix.
    bool Logged(const std::string &text) const {
        const std::vector<std::string> lines = LogLines();
        return std::find(lines.begin(), lines.end(), "err: " + text) != lines.end();
    }

    // The slice starts at (start - base) / kErase and spans size / kErase flags, both taken from
    // the partition's current geometry. For mtd1 as first built, that is blocks 4 to 11.
    std::vector<bool> LockedBlocksOf(int n) const {
        const auto view = ReadFlashView(root_.path());
        EXPECT_TRUE(view.has_value());
        const auto &part = view->partitions[static_cast<size_t>(n)];
        const auto first = view->locked.begin() + (part.start - view->base) / kErase;
        return std::vector<bool>(first, first + part.size / kErase);
    }

    TempDir root_;
    // Members are built in declaration order, so root_ already has its path when env_ sets
    // UPDATER_ROOT to it.
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

// The record is 40 bytes of 0xAA, while mtd_info_user takes 32 of them. The 8 zero bytes after it
// show that the call clears the whole length it was given, not just the struct.
TEST_F(MtdAccessTest, DeviceInfoClearsTheWholeRecordAndFillsIt) {
    unsigned char record[40];
    std::memset(record, 0xAA, sizeof record);
    ASSERT_EQ(QUILMTDGetDeviceInfo("/dev/mtd1", reinterpret_cast<mtd_info_user *>(record), sizeof record), 0);
    mtd_info_user info;
    std::memcpy(&info, record, sizeof info);
    EXPECT_EQ(info.size, FourPartitions()[1].size);
    EXPECT_EQ(info.erasesize, kErase);
    EXPECT_EQ(std::count(record + sizeof info, record + sizeof record, 0), 40 - 32);
    EXPECT_EQ(info.oobsize, 0u);
}

TEST_F(MtdAccessTest, DeviceInfoParameterAndOpenErrors) {
    mtd_info_user info{};
    // The three calls are a null device, a null record, and a length one byte short. Each logs one
    // "parameter error" line, and a missing device then logs errno 2.
    EXPECT_EQ(QUILMTDGetDeviceInfo(nullptr, &info, sizeof info), -1);
    EXPECT_EQ(QUILMTDGetDeviceInfo("/dev/mtd1", nullptr, sizeof info), -1);
    EXPECT_EQ(QUILMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info - 1), -1);
    EXPECT_EQ(CountOpLines("QUILMTDGetDeviceInfo", "parameter error"), 3);
    EXPECT_EQ(QUILMTDGetDeviceInfo("/dev/mtd9", &info, sizeof info), -1);
    EXPECT_EQ(CountOpLines("QUILMTDGetDeviceInfo", "fail to open mtd device, errno = 2"), 1);
}

TEST_F(MtdAccessTest, FailuresLeaveTheLibraryErrorRecordAlone) {
    // A marker is set first, so any overwrite by the three failing calls below would show in the
    // code, file or line read back.
    QLIBCErrSet(QLIB_ERR_NOT_FOUND, "marker", 7);
    mtd_info_user info{};
    EXPECT_EQ(QUILMTDGetDeviceInfo("/dev/mtd9", &info, sizeof info), -1);
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd9"), -1);
    EXPECT_EQ(QUILMTDModifyPartitionSize("/dev/mtd2", 1, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_STREQ(QLIBCErrGetFile(), "marker");
    EXPECT_EQ(QLIBCErrGetLine(), 7);
}

// The first call has no buffer and returns the count with the bytes needed. The second call, with
// exactly that size, copies the entries in flash order, and its numbers are little-endian, hence
// le32toh. A buffer one byte short fails and logs "not enough memory".
TEST_F(MtdAccessTest, DirectoryIsCountedThenCopiedInOrder) {
    MakeFlash(EightPartitions());
    const std::string directory = BuildFisDirectory(EightPartitions(), kErase);
    const char *device = "/dev/mtd7";
    int used = -1;
    EXPECT_EQ(QUILMTDGetPartitionInfo(device, nullptr, 0, &used), 8);
    EXPECT_EQ(used, 8 * 256);

    std::vector<char> buffer(static_cast<size_t>(used));
    used = -1;
    EXPECT_EQ(QUILMTDGetPartitionInfo(device, buffer.data(), static_cast<int>(buffer.size()), &used), 8);
    EXPECT_EQ(used, 8 * 256);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), directory.substr(0, buffer.size()));
    FIS_ENTRY second;
    std::memcpy(&second, buffer.data() + 256, sizeof second);
    EXPECT_STREQ(second.name, "part1");
    EXPECT_EQ(le32toh(second.start), kErase);

    EXPECT_EQ(QUILMTDGetPartitionInfo(device, buffer.data(), static_cast<int>(buffer.size()) - 1, &used), -1);
    EXPECT_EQ(CountOpLines("QUILMTDGetPartitionInfo", "not enough memory"), 1);
}

TEST_F(MtdAccessTest, EmptyDirectoryHasNoEntries) {
    // After the directory is erased, both the counting call and a copy into a one-entry buffer
    // find zero entries.
    ASSERT_EQ(QUILMTDErasePartition(kFisDevice), 0);
    int used = -1;
    EXPECT_EQ(QUILMTDGetPartitionInfo(kFisDevice, nullptr, 0, &used), 0);
    EXPECT_EQ(used, 0);
    char buffer[256];
    used = -1;
    EXPECT_EQ(QUILMTDGetPartitionInfo(kFisDevice, buffer, sizeof buffer, &used), 0);
    EXPECT_EQ(used, 0);
}

TEST_F(MtdAccessTest, DirectoryWithoutEndMarkerIsAReadFailure) {
    ASSERT_EQ(QUILMTDErasePartition("/dev/mtd0"), 0);  // the model has run
    // With 'A' bytes up to the device's end, the read never finds an end marker. It fails with
    // errno 0 and leaves used at -1, as the caller set it.
    WriteFile(File(3), std::string(kErase, 'A'));     // entries up to the device's end
    int used = -1;
    EXPECT_EQ(QUILMTDGetPartitionInfo(kFisDevice, nullptr, 0, &used), -1);
    EXPECT_EQ(used, -1);
    EXPECT_EQ(CountOpLines("QUILMTDGetPartitionInfo", "failed to read from /dev/mtd3(errno = 0)"), 1);
}

TEST_F(MtdAccessTest, DirectoryParameterAndOpenErrors) {
    char buffer[512];
    int used = 0;
    // The five refused shapes are a null device, a null used, a count of 0 or -1 with a buffer,
    // and a null buffer with a positive count. A null buffer with a count of 0 is the valid
    // counting call.
    const struct {
        const char *device;
        void *buf;
        int cb;
        int *used;
    } cases[] = {
        {nullptr, buffer, 512, &used}, {kFisDevice, buffer, 512, nullptr}, {kFisDevice, buffer, 0, &used},
        {kFisDevice, buffer, -1, &used}, {kFisDevice, nullptr, 512, &used},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QUILMTDGetPartitionInfo(c.device, c.buf, c.cb, c.used), -1);
    }
    EXPECT_EQ(CountOpLines("QUILMTDGetPartitionInfo", "parameter error"), static_cast<int>(std::size(cases)));
    EXPECT_EQ(QUILMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &used), -1);
    EXPECT_EQ(CountOpLines("QUILMTDGetPartitionInfo", "fail to open mtd device, errno = 2"), 1);
}

TEST_F(MtdAccessTest, EraseClearsTheWholePartition) {
    // Only mtd1 is filled with 0xFF. Its neighbour mtd2 is read before the erase and must come out
    // unchanged.
    WriteFile(File(1), std::string(FourPartitions()[1].size, '\x12'));
    const std::string neighbour = ReadFile(File(2));
    ASSERT_EQ(QUILMTDErasePartition("/dev/mtd1"), 0);
    EXPECT_EQ(ReadFile(File(1)), std::string(FourPartitions()[1].size, '\xFF'));
    EXPECT_EQ(ReadFile(File(2)), neighbour);
}

TEST_F(MtdAccessTest, LockedPartitionRefusesEraseUntilUnlocked) {
    // A second argument of 1 locks all eight blocks of mtd1 and none of mtd2. Erase then fails
    // with errno 1 and leaves the 0x12 bytes in place, until the unlock clears the flags.
    ASSERT_EQ(QUILMTDILock("/dev/mtd1", 1), 0);
    EXPECT_EQ(LockedBlocksOf(1), std::vector<bool>(8, true));
    EXPECT_EQ(LockedBlocksOf(2), std::vector<bool>(8, false));
    WriteFile(File(1), std::string(FourPartitions()[1].size, '\x12'));
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), -1);
    EXPECT_TRUE(Logged("Could not erase MTD device: /dev/mtd1, errno = 1"));
    EXPECT_EQ(ReadFile(File(1)), std::string(FourPartitions()[1].size, '\x12'));

    ASSERT_EQ(QUILMTDUnlockPartition("/dev/mtd1"), 0);
    EXPECT_EQ(LockedBlocksOf(1), std::vector<bool>(8, false));
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), 0);

    ASSERT_EQ(QUILMTDILock("/dev/mtd1", 1), 0);
    ASSERT_EQ(QUILMTDILock("/dev/mtd1", 2), 0);  // anything but 1 unlocks
    EXPECT_EQ(LockedBlocksOf(1), std::vector<bool>(8, false));
}

TEST_F(MtdAccessTest, LockCoversThePartitionsCurrentSize) {
    const FisEntryLayout zimage = FourPartitions()[1];
    // mtd1 grows from blocks 4-11 to blocks 4-13, which overlaps the first two blocks of rd.gz at
    // block 12. The lock follows the new size, so rd's flags read locked, locked, unlocked.
    ASSERT_EQ(QUILMTDModifyPartitionSize("/dev/mtd1", zimage.start, zimage.size + 2 * kErase), 0);
    ASSERT_EQ(QUILMTDILock("/dev/mtd1", 1), 0);
    EXPECT_EQ(LockedBlocksOf(1), std::vector<bool>(10, true));
    const std::vector<bool> rd = LockedBlocksOf(2);
    EXPECT_EQ(std::vector<bool>(rd.begin(), rd.begin() + 3), (std::vector<bool>{true, true, false}));
}

TEST_F(MtdAccessTest, RequestFailuresAreLogged) {
    Fault fault;
    fault.kind = FaultKind::kErase;
    fault.device = "/dev/mtd1";
    fault.error = EIO;
    // The planted erase fault fires once with EIO, so the second erase succeeds. An unaligned
    // start is refused with errno 22, and a FIS entry whose name matches no entry is refused with
    // errno 2.
    ASSERT_TRUE(WriteFaults(root_.path(), {fault}));
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), -1);
    EXPECT_TRUE(Logged("Could not erase MTD device: /dev/mtd1, errno = 5"));
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd1"), 0);  // the fault fired once

    EXPECT_EQ(QUILMTDModifyPartitionSize("/dev/mtd2", 12 * kErase + 1, kErase), -1);
    EXPECT_TRUE(Logged("Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22"));

    FIS_ENTRY_INFO info{};
    std::strcpy(info.name, "no such");
    EXPECT_EQ(QUILMTDModifyFISEntry(kFisDevice, &info), -1);
    EXPECT_TRUE(Logged("QUILMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd3 by ioctl, errno = 2"));
}

TEST_F(MtdAccessTest, OpenFailuresNameTheDevice) {
    FIS_ENTRY_INFO info{};
    // Each of the four operations logs one open failure that names /dev/mtd9, and all four use the
    // same text.
    EXPECT_EQ(QUILMTDErasePartition("/dev/mtd9"), -1);
    EXPECT_EQ(QUILMTDILock("/dev/mtd9", 1), -1);
    EXPECT_EQ(QUILMTDModifyPartitionSize("/dev/mtd9", 0, kErase), -1);
    EXPECT_EQ(QUILMTDModifyFISEntry("/dev/mtd9", &info), -1);
    for (const char *op : {"QUILMTDErasePartition", "QUILMTDILock", "QUILMTDModifyPartitionSize", "QUILMTDModifyFISEntry"}) {
        EXPECT_EQ(CountOpLines(op, "fail to open mtd device /dev/mtd9, errno = 2"), 1) << op;
    }
}

TEST_F(MtdAccessTest, NullArgumentsAreParameterErrors) {
    FIS_ENTRY_INFO info{};
    // QUILMTDUnlockPartition logs under the QUILMTDILock name. That is why QUILMTDILock, like
    // QUILMTDModifyFISEntry, is expected to show two "parameter error" lines and the other two
    // operations one each.
    const struct {
        const char *op;
        std::function<int()> call;
    } cases[] = {
        {"QUILMTDErasePartition", [] { return QUILMTDErasePartition(nullptr); }},
        {"QUILMTDILock", [] { return QUILMTDILock(nullptr, 1); }},
        {"QUILMTDILock", [] { return QUILMTDUnlockPartition(nullptr); }},
        {"QUILMTDModifyPartitionSize", [] { return QUILMTDModifyPartitionSize(nullptr, 0, kErase); }},
        {"QUILMTDModifyFISEntry", [&info] { return QUILMTDModifyFISEntry(nullptr, &info); }},
        {"QUILMTDModifyFISEntry", [] { return QUILMTDModifyFISEntry(kFisDevice, nullptr); }},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), -1) << c.op;
    }
    for (const char *op : {"QUILMTDErasePartition", "QUILMTDModifyPartitionSize"}) {
        EXPECT_EQ(CountOpLines(op, "parameter error"), 1) << op;
    }
    for (const char *op : {"QUILMTDILock", "QUILMTDModifyFISEntry"}) {
        EXPECT_EQ(CountOpLines(op, "parameter error"), 2) << op;
    }
}

TEST_F(MtdAccessTest, PartitionMovesToTheNewGeometry) {
    const FisEntryLayout rd = FourPartitions()[2];
    const std::string before = ReadFile(File(2));
    // The partition starts one block later and is one block shorter. Device info reports the new
    // size, and the file shows the old contents from the second block on.
    ASSERT_EQ(QUILMTDModifyPartitionSize("/dev/mtd2", rd.start + kErase, rd.size - kErase), 0);
    mtd_info_user info{};
    ASSERT_EQ(QUILMTDGetDeviceInfo("/dev/mtd2", &info, sizeof info), 0);
    EXPECT_EQ(info.size, rd.size - kErase);
    EXPECT_EQ(ReadFile(File(2)), before.substr(kErase));
}

TEST_F(MtdAccessTest, LongNamesReachTheDriverCutTo15Characters) {
    // The three names are 22, 16 and 15 characters long, and each one is stored as its first 15.
    // datalen goes up on every pass, so each pass proves a fresh write, and the unchanged datalen
    // of entry 2 shows that only the matching entry was modified.
    const std::string names[] = {"averyveryverylong name", "averyveryverylon", "averyveryverylo"};
    uint32_t datalen = 1000;
    for (const std::string &name : names) {
        FIS_ENTRY_INFO info{};
        std::memcpy(info.name, name.data(), std::min(name.size(), sizeof info.name));  // no NUL if 16 or more
        info.start = 4 * kErase;
        info.size = 8 * kErase;
        info.datalen = ++datalen;
        ASSERT_EQ(QUILMTDModifyFISEntry(kFisDevice, &info), 0) << name;

        int used = 0;
        std::vector<FIS_ENTRY> entries(4);
        ASSERT_EQ(QUILMTDGetPartitionInfo(kFisDevice, entries.data(), 4 * 256, &used), 4);
        EXPECT_STREQ(entries[1].name, "averyveryverylo");
        EXPECT_EQ(le32toh(entries[1].datalen), datalen) << name;
        EXPECT_EQ(le32toh(entries[1].start), 4 * kErase);
        EXPECT_EQ(le32toh(entries[1].size), 8 * kErase);
        EXPECT_EQ(le32toh(entries[2].datalen), FourPartitions()[2].datalen);
    }
}

}  // namespace
