/*
 * Tests the file-backed NOR flash model that platform::OpenMtd serves when UPDATER_ROOT names a
 * simulated appliance. CreateFlash or hand-written settings lay out a chip image, a FIS directory
 * and one file per partition under dev/, and every MtdDevice request goes through the model. After
 * each request the chip image, the partition files and the state read by ReadFlashView must agree.
 * The fixture builds a fresh flash for each test and fills mtd0 to mtd2 with distinct patterns.
 * Tests then erase, write, lock, move and rewrite FIS entries, change files behind the model with
 * dd or cp, and inject faults, including a power cut that kills the process.
 */
#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/mtd.h"
#include "platform/mtd_model.h"
#include "test_support/emulation.h"
#include "test_support/temp_dir.h"

namespace {

using platform::MtdDevice;
using platform::mtdsim::BuildFisDirectory;
using platform::mtdsim::CreateFlash;
using platform::mtdsim::Fault;
using platform::mtdsim::FaultKind;
using platform::mtdsim::FisEntryLayout;
using platform::mtdsim::FlashLayout;
using platform::mtdsim::FlashView;
using platform::mtdsim::ReadChip;
using platform::mtdsim::ReadFlashView;
using platform::mtdsim::WriteFaults;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Partition offsets in requests are relative to the partition, while FIS entries and geometry
// requests use absolute addresses; the chip's first byte sits at kBase, so ChipAt subtracts it.
constexpr uint32_t kErase = 4096;
constexpr uint32_t kBase = 0x50000000;

// The directory lists the partitions out of address order, and one erase
// block between rd.gz and the FIS directory belongs to no partition.
std::vector<FisEntryLayout> FourPartitions() {
    // In address order these are RedBoot (blocks 0-3), zImage (4-11), rd.gz (12-19) and the FIS
    // Directory (21); block 20 is the gap, so the chip is 22 blocks or 90112 bytes. The last field
    // is the data length.
    return {
        {"RedBoot", kBase, 4 * kErase, 3000},
        {"zImage", kBase + 4 * kErase, 8 * kErase, 20000},
        {"FIS Directory", kBase + 21 * kErase, kErase, kErase},
        {"rd.gz", kBase + 12 * kErase, 8 * kErase, 30000},
    };
}

// A stable sort by start address gives device order: mtd0 RedBoot, mtd1 zImage, mtd2 rd.gz, mtd3
// FIS Directory.
std::vector<FisEntryLayout> ByAddress(std::vector<FisEntryLayout> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FisEntryLayout &a, const FisEntryLayout &b) { return a.start < b.start; });
    return entries;
}

// The 0x7F mask keeps every byte's top bit clear, so no pattern byte looks erased (0xFF). The i /
// 251 term shifts the sequence, so it does not simply repeat every 128 bytes. Different seeds give
// different contents; for example seed 1 at i = 0 gives 31.
std::string Pattern(size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 31 + i / 251) & 0x7F);
    }
    return bytes;
}

std::string Dev(int n) { return "/dev/mtd" + std::to_string(n); }

// 0, or the errno of a failed call (read at once).
int Errno(long rc) { return rc < 0 ? errno : 0; }

// start and length are offsets inside the partition, not chip addresses.
int Erase(MtdDevice &device, uint32_t start, uint32_t length) {
    erase_info_user region{start, length};
    return device.Ioctl(MEMERASE, &region);
}

int Lock(MtdDevice &device, uint32_t start, uint32_t length, bool locked) {
    erase_info_user region{start, length};
    return device.Ioctl(locked ? MEMLOCK : MEMUNLOCK, &region);
}

// Unlike an erase, the geometry takes an absolute start address, as the tests pass Part(n).start.
int Move(MtdDevice &device, uint32_t start, uint32_t size) {
    MTD_PART_GEOMETRY geometry{start, size};
    return device.Ioctl(MTDIOC_MODIFY_PARTITION_SIZE, &geometry);
}

// copy() writes at most sizeof info.name bytes and adds no terminator; a shorter name ends in the
// zeroes left by the value-initialised struct.
int RewriteFis(MtdDevice &device, const std::string &name, uint32_t start, uint32_t size, uint32_t datalen) {
    FIS_ENTRY_INFO info{};
    name.copy(info.name, sizeof info.name);
    info.start = start;
    info.size = size;
    info.datalen = datalen;
    return device.Ioctl(MTDIOC_MODIFY_FIS_ENTRY, &info);
}

long WriteBytes(MtdDevice &device, const std::string &bytes) { return device.Write(bytes.data(), bytes.size()); }

// Reads from the device's current position in 1000-byte chunks until Read returns 0; a negative
// return also ends the loop and fails the EXPECT below.
std::string ReadToEnd(MtdDevice &device) {
    std::string all;
    char chunk[1000];
    ssize_t n;
    while ((n = device.Read(chunk, sizeof chunk)) > 0) {
        all.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(n, 0);
    return all;
}

// memcpy avoids an unaligned load; the bytes are little-endian, as the FIS directory stores them.
uint32_t Le32At(const std::string &bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return le32toh(value);
}

class MtdModelTest : public ::testing::Test {
protected:
    // mtd3, the FIS directory, keeps the bytes CreateFlash wrote. The other three files are
    // overwritten directly, so the model has to take in the changed files on its next request.
    void SetUp() override {
        FlashLayout layout;
        layout.erase_size = kErase;
        layout.entries = FourPartitions();
        ASSERT_TRUE(CreateFlash(root_.path(), layout));
        for (int n = 0; n < 3; ++n) {
            WriteFile(File(n), Pattern(Part(n).size, n + 1));
        }
    }

    std::string File(int n) const { return root_.Path("dev/mtd" + std::to_string(n)); }
    // Indexing the address-sorted list is what ties partition n to /dev/mtdN.
    static FisEntryLayout Part(int n) { return ByAddress(FourPartitions())[static_cast<size_t>(n)]; }

    // Uses EXPECT rather than ASSERT, so a failure still returns nullptr and each caller checks
    // it.
    std::unique_ptr<MtdDevice> Open(int n, int flags = O_RDWR) {
        auto device = platform::OpenMtd(Dev(n), flags);
        EXPECT_NE(device, nullptr) << Dev(n) << ": " << std::strerror(errno);
        return device;
    }

    // A failed read gives an empty view after the failed EXPECT.
    FlashView View() {
        auto view = ReadFlashView(root_.path());
        EXPECT_TRUE(view.has_value());
        return view.value_or(FlashView{});
    }

    std::string Chip() { return ReadChip(root_.path()).value_or(""); }

    std::string ChipAt(uint32_t start, uint32_t size) { return Chip().substr(start - kBase, size); }

    std::vector<std::string> AllFiles() {
        std::vector<std::string> files;
        for (int n = 0; n < 4; ++n) {
            files.push_back(ReadFile(File(n)));
        }
        return files;
    }

    // Writes through dd outside the model. Without conv=notrunc, dd truncates the file before
    // writing, as a restore does.
    void Dd(const std::string &input, int n, const std::string &options = "") {
        const std::string source = root_.Path("dd-input");
        WriteFile(source, input);
        const std::string cmd = "dd if='" + source + "' of='" + File(n) + "' bs=4096 " + options + " 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    TempDir root_;
    // Members are initialised in declaration order, so root_ exists before env_ reads its path.
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

// Opening mtd0 is the first request, and it makes the model take in the files written in SetUp.
TEST_F(MtdModelTest, PartitionsLieOnTheChipInAddressOrder) {
    std::vector<std::string> before;
    for (int n = 0; n < 4; ++n) {
        before.push_back(ReadFile(File(n)));
    }
    ASSERT_NE(Open(0), nullptr);
    const FlashView view = View();
    const std::vector<FisEntryLayout> parts = ByAddress(FourPartitions());
    EXPECT_EQ(view.base, kBase);
    EXPECT_EQ(view.chip_size, uint64_t{parts.back().start} + parts.back().size - kBase);
    EXPECT_EQ(view.erase_size, kErase);
    ASSERT_EQ(view.partitions.size(), parts.size());
    for (size_t n = 0; n < parts.size(); ++n) {
        EXPECT_EQ(view.partitions[n].start, parts[n].start);
        EXPECT_EQ(view.partitions[n].size, parts[n].size);
        EXPECT_EQ(ChipAt(parts[n].start, parts[n].size), before[n]) << "mtd" << n;
        EXPECT_EQ(ReadFile(File(static_cast<int>(n))), before[n]);
    }
    // rd.gz ends at block 20 and the FIS Directory starts at block 21, so the gap is one 4096-byte
    // block, and it must read as erased.
    const uint32_t gap = parts[2].start + parts[2].size;
    EXPECT_EQ(ChipAt(gap, parts[3].start - gap), std::string(parts[3].start - gap, '\xFF'));
}

TEST_F(MtdModelTest, GeometryRequestDescribesThePartition) {
    for (int n = 0; n < 4; ++n) {
        auto device = Open(n, O_RDONLY);
        ASSERT_NE(device, nullptr);
        mtd_info_user info{};
        ASSERT_EQ(device->Ioctl(MEMGETINFO, &info), 0);
        EXPECT_EQ(info.size, Part(n).size);
        EXPECT_EQ(info.erasesize, kErase);
        EXPECT_EQ(info.type, MTD_NORFLASH);
        EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_CAP_NORFLASH));
        // A write size of 1 means single bytes can be programmed, so writes of any length are
        // accepted.
        EXPECT_EQ(info.writesize, 1u);
    }
}

// Only the settings, a FIS directory file and one partition file are written; no CreateFlash runs.
// The fisdevice setting names the device that holds the directory.
TEST(MtdModelHandMade, FilesWrittenByHandMakeAFlash) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    const std::vector<FisEntryLayout> entries = {{"kernel", 0, 2 * kErase, 5}, {"FIS Directory", 2 * kErase, kErase, 0}};
    WriteFile(root.Path("sim/mtd.conf"), "erasesize=\"4096\"\nfisdevice=\"/dev/mtd1\"\n");
    WriteFile(root.Path("dev/mtd1"), BuildFisDirectory(entries, kErase));
    const std::string shorter = Pattern(kErase + 10, 9);
    WriteFile(root.Path("dev/mtd0"), shorter);

    auto device = platform::OpenMtd("/dev/mtd0", O_RDONLY);
    ASSERT_NE(device, nullptr) << std::strerror(errno);
    mtd_info_user info{};
    ASSERT_EQ(device->Ioctl(MEMGETINFO, &info), 0);
    EXPECT_EQ(info.size, 2 * kErase);
    // The file takes its partition's length; bytes it lacked are erased.
    const std::string expected = shorter + std::string(2 * kErase - shorter.size(), '\xFF');
    // 4106 bytes are given for an 8192-byte partition, so 4086 bytes of 0xFF follow. The file on
    // disk is rewritten to that length as well.
    EXPECT_EQ(ReadToEnd(*device), expected);
    EXPECT_EQ(ReadFile(root.Path("dev/mtd0")), expected);
}

// The settings' numbers are whole: a blank before a minus sign does not
// smuggle a negative number in (" -18446744073709547520" is 4096 once
// wrapped), nor does junk after the digits pass.
TEST(MtdModelHandMade, EraseSizeThatIsNoNumberIsRefused) {
    const std::vector<FisEntryLayout> entries = {{"kernel", 0, 2 * kErase, 5}, {"FIS Directory", 2 * kErase, kErase, 0}};
    // Opens mtd0 of a hand-made flash whose settings give `erase`: 0, or the
    // errno of the failure.
    auto open = [&](const std::string &erase) {
        // Each attempt gets its own root, so one attempt's settings cannot leak into the next.
        TempDir root;
        ScopedEnv env("UPDATER_ROOT", root.path());
        WriteFile(root.Path("sim/mtd.conf"), "erasesize=\"" + erase + "\"\nfisdevice=\"/dev/mtd1\"\n");
        WriteFile(root.Path("dev/mtd1"), BuildFisDirectory(entries, kErase));
        WriteFile(root.Path("dev/mtd0"), Pattern(2 * kErase, 9));
        errno = 0;
        return platform::OpenMtd("/dev/mtd0", O_RDONLY) != nullptr ? 0 : errno;
    };
    // The cases are a blank then a minus sign, trailing junk, an empty value, and 2^64, which
    // overflows 64 bits.
    for (const char *erase : {" -18446744073709547520", "4096x", "", "18446744073709551616"}) {
        EXPECT_EQ(open(erase), EINVAL) << erase;
    }
    // The forms the model and its users write: decimal and 0x-hexadecimal.
    for (const char *erase : {"4096", "0x1000"}) {
        EXPECT_EQ(open(erase), 0) << erase;
    }
}

TEST_F(MtdModelTest, EraseFillsTheRegionWithOnes) {
    const std::vector<std::string> before = AllFiles();
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    // Erases the second and third blocks of mtd1; offsets count from the partition's start.
    ASSERT_EQ(Erase(*device, kErase, 2 * kErase), 0);
    std::string expected = before[1];
    // This is the count-and-character form of replace: 8192 bytes from offset 4096 become 0xFF.
    expected.replace(kErase, 2 * kErase, 2 * kErase, '\xFF');
    EXPECT_EQ(ReadFile(File(1)), expected);
    EXPECT_EQ(ChipAt(Part(1).start, Part(1).size), expected);

    // Erasing the whole partition must not touch the neighbouring partitions' files.
    ASSERT_EQ(Erase(*device, 0, Part(1).size), 0);
    const std::vector<std::string> after = AllFiles();
    EXPECT_EQ(after[1], std::string(Part(1).size, '\xFF'));
    for (int n : {0, 2, 3}) {
        EXPECT_EQ(after[static_cast<size_t>(n)], before[static_cast<size_t>(n)]) << "mtd" << n;
    }
}

TEST_F(MtdModelTest, EraseRefusesRegionsNotAlignedOrOutside) {
    const uint32_t size = Part(1).size;
    const struct {
        uint32_t start, length;
    } cases[] = {
        {kErase / 2, kErase}, {0, kErase + 1}, {0, size + kErase}, {size, kErase}, {size - kErase, 2 * kErase},
    };
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    const std::string before = ReadFile(File(1));
    for (const auto &c : cases) {
        EXPECT_EQ(Errno(Erase(*device, c.start, c.length)), EINVAL) << c.start << "+" << c.length;
    }
    EXPECT_EQ(ReadFile(File(1)), before);
}

TEST_F(MtdModelTest, LockedBlocksRefuseEraseAndWrite) {
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    // Ten bytes at offset 4096 lock the whole block that holds them. mtd1 starts at chip block 4,
    // so only chip block 5 is locked.
    ASSERT_EQ(Lock(*device, kErase, 10, true), 0);
    const FlashView view = View();
    const size_t first_block = (Part(1).start - kBase) / kErase;
    for (size_t b = 0; b < view.locked.size(); ++b) {
        EXPECT_EQ(view.locked[b], b == first_block + 1) << "block " << b;
    }

    const std::string before = ReadFile(File(1));
    // A region that holds one locked block fails as a whole: not even the free block 0 is erased.
    EXPECT_EQ(Errno(Erase(*device, 0, Part(1).size)), EPERM);
    EXPECT_EQ(ReadFile(File(1)), before);

    auto writer = Open(1);  // a new device, so the lock holds across opens
    ASSERT_NE(writer, nullptr);
    // The write fills block 0 exactly; the next byte would start the locked block.
    EXPECT_EQ(WriteBytes(*writer, std::string(kErase, '\0')), kErase);  // block 0 is free
    EXPECT_EQ(Errno(WriteBytes(*writer, "x")), EPERM);
    EXPECT_EQ(ReadFile(File(1)).substr(kErase), before.substr(kErase));

    // Locking is range-checked like erase: one byte past the partition is EINVAL.
    EXPECT_EQ(Errno(Lock(*device, 0, Part(1).size + 1, true)), EINVAL);
    ASSERT_EQ(Lock(*device, 0, Part(1).size, false), 0);
    EXPECT_EQ(Erase(*device, 0, Part(1).size), 0);
    EXPECT_EQ(ReadFile(File(1)), std::string(Part(1).size, '\xFF'));
}

TEST_F(MtdModelTest, WritesOnlyClearBits) {
    auto eraser = Open(1);
    ASSERT_NE(eraser, nullptr);
    // Starts from an erased partition, so the first write's bytes land as given.
    ASSERT_EQ(Erase(*eraser, 0, Part(1).size), 0);

    const std::string first = Pattern(300, 4);
    const std::string second = Pattern(300, 5);
    auto device = Open(1);
    ASSERT_EQ(WriteBytes(*device, first.substr(0, 100)), 100);
    // Writes through one device go on from its position, while a new device starts at offset 0.
    ASSERT_EQ(WriteBytes(*device, first.substr(100)), 200);  // goes on where the first ended
    auto again = Open(1);
    ASSERT_EQ(WriteBytes(*again, second), 300);  // without an erase

    // Programming can only clear bits, so each byte ends as the AND of both writes; the rest stays
    // erased.
    std::string expected(Part(1).size, '\xFF');
    for (size_t i = 0; i < first.size(); ++i) {
        expected[i] = static_cast<char>(first[i] & second[i]);
    }
    EXPECT_EQ(ReadToEnd(*Open(1, O_RDONLY)), expected);
    EXPECT_EQ(ReadFile(File(1)), expected);
}

TEST_F(MtdModelTest, WritesStopAtThePartitionsEnd) {
    auto device = Open(0);
    ASSERT_NE(device, nullptr);
    const std::string longer(Part(0).size + 10, '\0');
    // The write is cut short at the partition's size instead of failing, and nothing spills into
    // mtd1's file.
    EXPECT_EQ(WriteBytes(*device, longer), static_cast<long>(Part(0).size));
    // At the end, a further write fails with ENOSPC, while a read (below) returns 0.
    EXPECT_EQ(Errno(WriteBytes(*device, "z")), ENOSPC);
    char byte;
    EXPECT_EQ(device->Read(&byte, 1), 0);
    EXPECT_EQ(ReadFile(File(0)), std::string(Part(0).size, '\0'));
    EXPECT_EQ(ReadFile(File(1)).size(), Part(1).size);
}

TEST_F(MtdModelTest, AccessModeAndUnknownRequests) {
    auto reader = Open(1, O_RDONLY);
    ASSERT_NE(reader, nullptr);
    // Requests that change the flash need write access: a read-only device gets EBADF for write,
    // erase and move. A request number the model does not know is ENOTTY.
    EXPECT_EQ(Errno(WriteBytes(*reader, "x")), EBADF);
    EXPECT_EQ(Errno(Erase(*reader, 0, kErase)), EBADF);
    EXPECT_EQ(Errno(Move(*reader, Part(1).start, Part(1).size)), EBADF);
    int dummy = 0;
    EXPECT_EQ(Errno(reader->Ioctl(_IOW('M', 99, int), &dummy)), ENOTTY);
    auto writer = Open(1, O_WRONLY);
    ASSERT_NE(writer, nullptr);
    char byte;
    EXPECT_EQ(Errno(writer->Read(&byte, 1)), EBADF);
}

TEST_F(MtdModelTest, MovedPartitionShowsTheChipAtItsNewPlace) {
    const std::vector<std::string> before = AllFiles();
    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    // rd.gz shrinks from eight blocks to five and now starts two blocks further on, at chip block
    // 14.
    const uint32_t start = Part(2).start + 2 * kErase;
    const uint32_t size = Part(2).size - 3 * kErase;
    ASSERT_EQ(Move(*device, start, size), 0);

    // The file now holds the chip bytes at the new place, which were bytes 8192 onward of the old
    // contents.
    EXPECT_EQ(ReadFile(File(2)), before[2].substr(2 * kErase, size));
    mtd_info_user info{};
    ASSERT_EQ(device->Ioctl(MEMGETINFO, &info), 0);
    EXPECT_EQ(info.size, size);
    EXPECT_EQ(View().partitions[2].start, start);
    EXPECT_EQ(View().partitions[2].size, size);
    const std::vector<std::string> after = AllFiles();
    for (int n : {0, 1, 3}) {
        EXPECT_EQ(after[static_cast<size_t>(n)], before[static_cast<size_t>(n)]) << "mtd" << n;
    }
}

// A request for the geometry the partition has is counted and leaves the
// file alone: same inode, same bytes, and a later dd into it is still seen.
TEST_F(MtdModelTest, UnchangedGeometryLeavesTheFile) {
    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    struct stat before {};
    ASSERT_EQ(stat(File(2).c_str(), &before), 0);
    const std::string bytes = ReadFile(File(2));
    ASSERT_EQ(Move(*device, Part(2).start, Part(2).size), 0);
    struct stat after {};
    ASSERT_EQ(stat(File(2).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadFile(File(2)), bytes);
    // The request still counts in geometries, even though the inode and bytes stay the same.
    EXPECT_EQ(View().partitions[2].geometries, 1u);

    const std::string head = Pattern(kErase, 5);
    // The device has read nothing yet, so its position is 0, and its read shows the block dd
    // replaced followed by the bytes kept by notrunc.
    Dd(head, 2, "conv=notrunc");
    EXPECT_EQ(ReadToEnd(*device), head + bytes.substr(kErase));
}

TEST_F(MtdModelTest, GrownPartitionSharesBytesWithItsNeighbour) {
    const std::vector<std::string> before = AllFiles();
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    // zImage grows by two blocks over the first two blocks of rd.gz, and its file now holds those
    // bytes too.
    ASSERT_EQ(Move(*device, Part(1).start, Part(1).size + 2 * kErase), 0);
    EXPECT_EQ(ReadFile(File(1)), before[1] + before[2].substr(0, 2 * kErase));

    ASSERT_EQ(Erase(*device, 0, Part(1).size + 2 * kErase), 0);
    // Erasing through mtd1 clears the shared blocks, which shows in rd.gz's file.
    EXPECT_EQ(ReadFile(File(2)), std::string(2 * kErase, '\xFF') + before[2].substr(2 * kErase));
}

TEST_F(MtdModelTest, MoveRefusesGeometryOutsideTheChipOrUnaligned) {
    const uint64_t chip_end = uint64_t{Part(3).start} + Part(3).size;
    const struct {
        uint32_t start, size;
    } cases[] = {
        {kBase - kErase, kErase},
        {Part(2).start + 1, kErase},
        {Part(2).start, kErase + 1},
        {static_cast<uint32_t>(chip_end), kErase},
        {Part(3).start, 2 * kErase},
    };
    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    for (const auto &c : cases) {
        EXPECT_EQ(Errno(Move(*device, c.start, c.size)), EINVAL) << std::hex << c.start << "+" << c.size;
    }
    EXPECT_EQ(View().partitions[2].start, Part(2).start);
    EXPECT_EQ(View().partitions[2].size, Part(2).size);
}

TEST_F(MtdModelTest, FisEntryRequestRewritesTheNamedEntry) {
    // Bytes of the entry that the request must keep: its load address and
    // something in the part nobody interprets.
    std::string directory = ReadFile(File(3));
    // Entries are 256 bytes each and follow the directory's order, not address order, so zImage is
    // the second entry.
    const size_t zimage = 256;  // second entry in directory order
    ASSERT_EQ(directory.substr(zimage, 6), "zImage");
    directory[zimage + 20] = '\x11';
    directory[zimage + 200] = '\x22';
    WriteFile(File(3), directory);

    auto device = Open(3);
    ASSERT_NE(device, nullptr);
    // Sent through mtd3, the device that holds the directory.
    ASSERT_EQ(RewriteFis(*device, "zImage", 0x50010000, 0x30000, 12345), 0);
    std::string expected = directory;
    // Only the fields at offsets 16, 24 and 32 change, written little-endian; bytes 20 and 200
    // keep the values set above.
    for (const auto &[offset, value] : {std::pair<size_t, uint32_t>{16, 0x50010000}, {24, 0x30000}, {32, 12345}}) {
        const uint32_t le = htole32(value);
        std::memcpy(expected.data() + zimage + offset, &le, sizeof le);
    }
    const std::string after = ReadFile(File(3));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(Le32At(after, zimage + 16), 0x50010000u);
    EXPECT_EQ(ChipAt(Part(3).start, Part(3).size), expected);

    // Names match exactly and with case: a different case or a prefix is ENOENT. Through any
    // device other than the directory's, the request is EINVAL and nothing changes.
    EXPECT_EQ(Errno(RewriteFis(*device, "zimage", 0, 0, 0)), ENOENT);
    EXPECT_EQ(Errno(RewriteFis(*device, "zImag", 0, 0, 0)), ENOENT);
    auto other = Open(1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Errno(RewriteFis(*other, "zImage", 0, 0, 0)), EINVAL);
    EXPECT_EQ(ReadFile(File(3)), expected);
}

TEST_F(MtdModelTest, BytesWrittenByDdAreKept) {
    // The model takes in and stamps the files first, so the dd below is a change it has to notice.
    ASSERT_NE(Open(0), nullptr);
    const std::string restored = Pattern(Part(1).size, 7);
    Dd(restored, 1);  // as a restore from a backup does: truncate, then write
    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    // The request goes to another device, yet the model must still keep mtd1's new bytes rather
    // than write its older copy back.
    ASSERT_EQ(Erase(*device, 0, Part(2).size), 0);
    EXPECT_EQ(ReadFile(File(1)), restored);
    EXPECT_EQ(ChipAt(Part(1).start, Part(1).size), restored);
    EXPECT_EQ(ReadFile(File(2)), std::string(Part(2).size, '\xFF'));
}

TEST_F(MtdModelTest, DdBetweenRequestsOfAnOpenDeviceIsSeen) {
    auto device = Open(0, O_RDONLY);
    ASSERT_NE(device, nullptr);
    const std::string before = ReadFile(File(0));
    const std::string head = Pattern(kErase, 8);
    // dd truncates the file to 4096 bytes; a shortened file does not shrink the partition.
    Dd(head, 0);  // shorter than the partition: the device keeps the rest
    const std::string expected = head + before.substr(kErase);
    EXPECT_EQ(ReadToEnd(*device), expected);
    EXPECT_EQ(ReadFile(File(0)), expected);
}

// A program that writes a partition file and then gives it back its old
// times still changes the inode change time, which the model compares.
TEST_F(MtdModelTest, ChangeWithTheOldTimesIsSeen) {
    struct Case {
        const char *what;
        std::function<void(const std::string &file, const std::string &bytes)> change;
    };
    const Case cases[] = {
        {"write, then the old times set back",
         [](const std::string &file, const std::string &bytes) {
             // pwrite rewrites the file in place, and futimens puts back the access and change
             // times read before.
             struct stat old {};
             ASSERT_EQ(stat(file.c_str(), &old), 0);
             const int fd = open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
             const struct timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(futimens(fd, times), 0);
             close(fd);
         }},
        {"cp -a of a copy given the file's times by touch -r",
         [this](const std::string &file, const std::string &bytes) {
             const std::string copy = root_.Path("copy");
             WriteFile(copy, bytes);
             // cp -a onto an existing file overwrites it in place and copies the copy's times,
             // which touch -r set to the file's own.
             const std::string cmd = "touch -r '" + file + "' '" + copy + "' && cp -a '" + copy + "' '" + file + "'";
             ASSERT_EQ(std::system(cmd.c_str()), 0);
         }},
    };
    // Each case writes a different pattern, so the second change is not the same bytes as the
    // first.
    int seed = 12;
    for (const Case &c : cases) {
        // A request before the change makes the model stamp the current file.
        ASSERT_NE(Open(0), nullptr);
        struct stat before {};
        ASSERT_EQ(stat(File(2).c_str(), &before), 0);
        const std::string changed = Pattern(Part(2).size, seed++);
        c.change(File(2), changed);
        struct stat after {};
        ASSERT_EQ(stat(File(2).c_str(), &after), 0);
        // These ASSERTs rule out mtime and inode as clues, so only the change time can show the
        // new bytes.
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << c.what;
        ASSERT_EQ(after.st_ino, before.st_ino) << c.what;
        auto device = Open(2, O_RDONLY);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(ReadToEnd(*device), changed) << c.what;
        EXPECT_EQ(ChipAt(Part(2).start, Part(2).size), changed) << c.what;
    }
}

// Stamps of an earlier format (ending in a content hash) are read as unknown:
// every file is taken in as it is and stamped anew.
TEST_F(MtdModelTest, StampsOfTheEarlierFormatAreRenewed) {
    ASSERT_NE(Open(0), nullptr);
    const std::string files_before = ReadFile(File(0)) + ReadFile(File(1)) + ReadFile(File(2)) + ReadFile(File(3));
    const std::string state_path = root_.Path("sim/mtd.state");
    std::string state = ReadFile(state_path);
    std::string old_format;
    size_t stamps = 0;
    // Splits the state into lines. Each line holding .stamp=" keeps its text up to the first quote
    // and gets a value in the older five-field form.
    for (size_t at = 0, end; at < state.size(); at = end + 1) {
        end = state.find('\n', at);
        std::string line = state.substr(at, end - at);
        if (line.find(".stamp=\"") != std::string::npos) {
            line = line.substr(0, line.find('"') + 1) + "4096 12 1700000000 5 0x0123456789abcdef\"";
            ++stamps;
        }
        old_format += line + "\n";
    }
    // One stamp per partition file.
    ASSERT_EQ(stamps, 4u);
    WriteFile(state_path, old_format);
    const std::string data = Pattern(100, 4);
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Erase(*device, 0, kErase), 0);
    ASSERT_EQ(WriteBytes(*device, data), 100);
    std::string expected = files_before;
    const size_t mtd1 = ReadFile(File(0)).size();
    // mtd1 starts right after mtd0 in the joined files. Its first block is erased, then the 100
    // bytes are programmed onto 0xFF, so they land unchanged.
    expected.replace(mtd1, kErase, std::string(kErase, '\xFF')).replace(mtd1, data.size(), data);
    EXPECT_EQ(ReadFile(File(0)) + ReadFile(File(1)) + ReadFile(File(2)) + ReadFile(File(3)), expected);
    EXPECT_EQ(ReadFile(state_path).find("0x0123456789abcdef"), std::string::npos);
}

TEST_F(MtdModelTest, MissingPartitionFileIsWrittenAgain) {
    ASSERT_NE(Open(0), nullptr);
    const std::string before = ReadFile(File(2));
    // The next request on any device writes the missing file back from the chip.
    ASSERT_EQ(unlink(File(2).c_str()), 0);
    ASSERT_NE(Open(0), nullptr);
    EXPECT_EQ(ReadFile(File(2)), before);
}

TEST_F(MtdModelTest, RemovingTheStateStartsAgainFromTheFisDirectory) {
    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    // Shrinks rd.gz by one block; the directory's rd.gz entry still gives the old size.
    ASSERT_EQ(Move(*device, Part(2).start, Part(2).size - kErase), 0);
    ASSERT_EQ(unlink(root_.Path("sim/mtd.state").c_str()), 0);
    ASSERT_NE(Open(2), nullptr);
    // With the state gone, the model is rebuilt from the FIS directory, so the earlier move is
    // lost.
    EXPECT_EQ(View().partitions[2].size, Part(2).size);
    EXPECT_EQ(ReadFile(File(2)).size(), Part(2).size);
}

// A device that stays open while the model is started again (state and chip
// image removed, rebuilt by another request) works on the new files.
TEST_F(MtdModelTest, OpenDeviceFollowsAModelStartedAgain) {
    auto held = Open(2);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(unlink(root_.Path("sim/mtd.state").c_str()), 0);
    ASSERT_EQ(unlink(root_.Path("sim/flash.img").c_str()), 0);
    // Another device's request rebuilds the state and the chip image from the files.
    ASSERT_NE(Open(0), nullptr);
    // The held device's erase must reach the rebuilt chip, not the removed one.
    ASSERT_EQ(Erase(*held, 0, Part(2).size), 0);
    EXPECT_EQ(ChipAt(Part(2).start, Part(2).size), std::string(Part(2).size, '\xFF'));
    EXPECT_EQ(ReadFile(File(2)), std::string(Part(2).size, '\xFF'));
    EXPECT_EQ(View().partitions.size(), 4u);
}

// One request of each kind that faults.conf can fail; call k changes the
// flash differently each time.
struct CountedRequest {
    FaultKind kind;
    int device;
    // Each call changes something new: the erase grows by a block, the written byte 0xFF << call
    // clears one more low bit, the move shifts by a block, and the FIS data length becomes the
    // call number.
    std::function<int(MtdDevice &, int call)> issue;
};

TEST_F(MtdModelTest, InjectedFailureHitsOnlyTheNthRequest) {
    const CountedRequest requests[] = {
        {FaultKind::kErase, 1, [](MtdDevice &d, int call) { return Erase(d, 0, kErase * static_cast<uint32_t>(call)); }},
        {FaultKind::kWrite, 1,
         [](MtdDevice &d, int call) {
             const std::string data(64, static_cast<char>(0xFF << call));
             return WriteBytes(d, data) == 64 ? 0 : -1;
         }},
        {FaultKind::kGeometry, 2,
         [](MtdDevice &d, int call) {
             return Move(d, Part(2).start + kErase * static_cast<uint32_t>(call), Part(2).size - 3 * kErase);
         }},
        {FaultKind::kFis, 3, [](MtdDevice &d, int call) { return RewriteFis(d, "rd.gz", 0, 0, static_cast<uint32_t>(call)); }},
    };
    for (const CountedRequest &request : requests) {
        SetUp();  // a fresh flash: CreateFlash removes the earlier state
        Fault fault;
        fault.kind = request.kind;
        fault.device = Dev(request.device);
        // Only the second counted request on that device fails with EBUSY; the first and third
        // succeed.
        fault.nth = 2;
        fault.error = EBUSY;
        ASSERT_TRUE(WriteFaults(root_.path(), {fault}));
        for (int call = 1; call <= 3; ++call) {
            auto device = Open(request.device);
            ASSERT_NE(device, nullptr);
            const std::string chip = Chip();
            const auto geometry = View().partitions;
            const int err = Errno(request.issue(*device, call));
            if (call != 2) {
                EXPECT_EQ(err, 0) << "kind " << static_cast<int>(request.kind) << " call " << call;
                // A success must change the chip, or, for the geometry request, where rd.gz
                // starts.
                EXPECT_TRUE(Chip() != chip || View().partitions[2].start != geometry[2].start);
                continue;
            }
            EXPECT_EQ(err, EBUSY) << "kind " << static_cast<int>(request.kind);
            // A failed request leaves the chip and the geometry as they were.
            EXPECT_EQ(Chip(), chip);
            EXPECT_EQ(View().partitions[2].start, geometry[2].start);
        }
    }
}

TEST_F(MtdModelTest, FaultsCountPerDeviceAcrossProcesses) {
    Fault fault;
    fault.device = Dev(2);
    fault.nth = 2;
    // kind and error keep their defaults; the EIO below is what those give for an erase.
    ASSERT_TRUE(WriteFaults(root_.path(), {fault}));
    auto other = Open(1);
    ASSERT_NE(other, nullptr);
    // Requests on mtd1 do not count towards a fault on mtd2.
    EXPECT_EQ(Erase(*other, 0, kErase), 0);
    EXPECT_EQ(Erase(*other, 0, kErase), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto device = platform::OpenMtd(Dev(2), O_RDWR);
        // The child makes the first erase on mtd2 and uses _exit, so no test teardown runs in it.
        _exit(device && Erase(*device, 0, kErase) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto device = Open(2);
    ASSERT_NE(device, nullptr);
    // The parent's first erase is the device's second, so the count was kept across processes. The
    // failed erase still counts: mtd2 shows 3 erases.
    EXPECT_EQ(Errno(Erase(*device, 0, kErase)), EIO);
    EXPECT_EQ(Erase(*device, 0, kErase), 0);
    EXPECT_EQ(View().partitions[2].erases, 3u);
    EXPECT_EQ(View().partitions[1].erases, 2u);
}

TEST_F(MtdModelTest, CorruptionChangesOneByteOfTheNthWrite) {
    Fault fault;
    fault.kind = FaultKind::kCorrupt;
    fault.device = Dev(1);
    fault.nth = 2;
    // With nth 2 and offset 5, the byte flipped is 5 bytes into the second 100-byte write, at
    // partition offset 105.
    fault.offset = 5;
    ASSERT_TRUE(WriteFaults(root_.path(), {fault}));
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(Erase(*device, 0, Part(1).size), 0);
    const std::string data = Pattern(300, 3);
    for (size_t at = 0; at < data.size(); at += 100) {
        ASSERT_EQ(WriteBytes(*device, data.substr(at, 100)), 100);
    }
    const std::string read_back = ReadToEnd(*Open(1, O_RDONLY)).substr(0, data.size());
    std::string expected = data;
    // The corruption inverts every bit of that byte.
    expected[105] = static_cast<char>(~expected[105]);
    EXPECT_EQ(read_back, expected);
}

TEST_F(MtdModelTest, UnreadableFaultsFileFailsCountedRequestsOnly) {
    // The value cannot be read as a fault, so every counted request on the flash fails with
    // EINVAL.
    WriteFile(root_.Path("sim/faults.conf"), "f1=\"erase /dev/mtd1 first\"\n");
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Errno(Erase(*device, 0, kErase)), EINVAL);
    mtd_info_user info{};
    // A geometry query is not counted and still succeeds.
    EXPECT_EQ(device->Ioctl(MEMGETINFO, &info), 0);
}

TEST(MtdModelLocked, AFlashCanStartWriteProtected) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    FlashLayout layout;
    layout.erase_size = kErase;
    layout.entries = {{"a", 0, 2 * kErase, 0}, {"FIS Directory", 2 * kErase, kErase, 0}};
    // Every block starts locked, so the first erase is EPERM.
    layout.locked = true;
    ASSERT_TRUE(CreateFlash(root.path(), layout));
    auto device = platform::OpenMtd("/dev/mtd0", O_RDWR);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Errno(Erase(*device, 0, 2 * kErase)), EPERM);
    ASSERT_EQ(Lock(*device, 0, 2 * kErase, false), 0);
    EXPECT_EQ(Erase(*device, 0, 2 * kErase), 0);
    const auto view = ReadFlashView(root.path());
    ASSERT_TRUE(view.has_value());
    // Unlocking the first two blocks leaves the FIS directory's block locked.
    EXPECT_EQ(view->locked, (std::vector<bool>{false, false, true}));
}

TEST(MtdOpen, OnlyPartitionsOfAFlashAreDevices) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    FlashLayout layout;
    layout.erase_size = kErase;
    layout.entries = {{"a", 0, kErase, 0}, {"FIS Directory", kErase, kErase, 0}};
    ASSERT_TRUE(CreateFlash(root.path(), layout));
    WriteFile(root.Path("dev/mtd7"), "x");
    WriteFile(root.Path("dev/sda"), "x");
    std::filesystem::create_directories(root.Path("dev/mtd5"));
    const struct {
        const char *path;
        int error;
    } cases[] = {{"/dev/mtd7", ENODEV}, {"/dev/sda", ENODEV}, {"/dev/mtd5", ENODEV}, {"/dev/mtd3", ENOENT}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(platform::OpenMtd(c.path, O_RDONLY), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    ASSERT_EQ(unlink(root.Path("sim/mtd.conf").c_str()), 0);
    // Without the flash settings, even mtd0 is no device.
    EXPECT_EQ(platform::OpenMtd("/dev/mtd0", O_RDONLY), nullptr);
    EXPECT_EQ(errno, ENODEV);
}

TEST(MtdOpen, CharacterDeviceIsTheKernels) {
    ScopedEnv env("UPDATER_ROOT", "");
    // With an empty root, the host path is opened as it is; /dev/null reads empty, takes writes,
    // and knows no MTD request.
    auto device = platform::OpenMtd("/dev/null", O_RDWR);
    ASSERT_NE(device, nullptr);
    char byte;
    EXPECT_EQ(device->Read(&byte, 1), 0);
    EXPECT_EQ(device->Write("ab", 2), 2);
    mtd_info_user info{};
    // qemu-user does not translate MTD requests: it answers ENOSYS itself.
    EXPECT_EQ(Errno(device->Ioctl(MEMGETINFO, &info)), test_support::UnderEmulator() ? ENOSYS : ENOTTY);
}

TEST(BuildFisDirectory, EntriesThenEndMarker) {
    const std::vector<FisEntryLayout> entries = {
        {"RedBoot", 0xF8000000, 0x40000, 0x3F000},
        {"a name of twenty chars", 0xF8040000, 0x20000, 7},
        {"third", 1, 2, 3},
    };
    // 2 * 256 + 100 is 612 bytes: the third entry is dropped, and the last 100 bytes stay 0xFF.
    const size_t size = 2 * 256 + 100;  // room for two entries only
    const std::string bytes = BuildFisDirectory(entries, size);
    ASSERT_EQ(bytes.size(), size);
    for (size_t i = 0; i < 2; ++i) {
        const std::string entry = bytes.substr(i * 256, 256);
        // Names are cut to 16 bytes, so "a name of twenty chars" is stored as "a name of twenty".
        const std::string name = entries[i].name.substr(0, 16);
        EXPECT_EQ(entry.substr(0, name.size()), name);
        EXPECT_EQ(Le32At(entry, 16), entries[i].start);
        EXPECT_EQ(Le32At(entry, 20), 0u);
        EXPECT_EQ(Le32At(entry, 24), entries[i].size);
        EXPECT_EQ(Le32At(entry, 32), entries[i].datalen);
        // Bytes 36 to 255 of each entry are zero.
        EXPECT_EQ(entry.substr(36), std::string(220, '\0'));
    }
    EXPECT_EQ(bytes.substr(7, 9), std::string(9, '\0'));  // "RedBoot" NUL-filled
    EXPECT_EQ(bytes.substr(512), std::string(100, '\xFF'));
}

}  // namespace

namespace {

// Runs `work` in a child process; its end: the signal that killed it, or 0.
int ChildKilledBy(const std::function<void()> &work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    // -1 if the fork or the wait fails. A child that exits normally gives 0, whatever its exit
    // code.
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

// The power-cut fault: the N-th request of any kind on the device kills the
// process before it acts; a write first programs the given number of bytes.
// The count and what was programmed stay, so the next process goes on from
// there, and the cut happens only once.
TEST_F(MtdModelTest, PowerCutKillsAtTheNthRequestOfAnyKind) {
    const uint32_t start = Part(1).start;
    Fault cut;
    cut.kind = FaultKind::kCut;
    cut.device = Dev(1);
    // The one-byte read moves the position to 1, so the write starts at partition offset 1, inside
    // the block erased just before.
    cut.nth = 3;  // read, erase, then the write
    cut.offset = 100;
    ASSERT_TRUE(WriteFaults(root_.path(), {cut}));
    const std::string data(4096, '\x5A');
    EXPECT_EQ(ChildKilledBy([&] {
                  auto device = Open(1);
                  char byte = 0;
                  if (device == nullptr || device->Read(&byte, 1) != 1 || Erase(*device, 0, kErase) != 0) {
                      _exit(1);
                  }
                  WriteBytes(*device, data);  // the power goes here
                  _exit(2);
              }),
              SIGKILL);
    const std::string after = ChipAt(start + 1, 200);  // the write began at offset 1, after the read
    // 100 bytes of the write were programmed before the kill; the rest of the erased block still
    // reads 0xFF.
    EXPECT_EQ(after.substr(0, 100), data.substr(0, 100));
    EXPECT_EQ(after.substr(100), std::string(100, '\xFF'));
    // The count and the erase outlive the killed process.
    EXPECT_EQ(View().partitions[1].requests, 3u);
    EXPECT_EQ(View().partitions[1].erases, 1u);

    // A cut before a request that is not a write changes nothing.
    cut.nth = 5;
    ASSERT_TRUE(WriteFaults(root_.path(), {cut}));
    const std::string chip = Chip();
    EXPECT_EQ(ChildKilledBy([&] {
                  auto device = Open(1);
                  if (device == nullptr || Erase(*device, 0, kErase) != 0) {  // request 4
                      _exit(1);
                  }
                  Erase(*device, kErase, kErase);  // request 5: the power goes
                  _exit(2);
              }),
              SIGKILL);
    // A cut before an erase leaves block 1 as it was, and only request 4's erase counts.
    EXPECT_EQ(ChipAt(start + kErase, kErase), chip.substr(start + kErase - kBase, kErase));
    EXPECT_EQ(View().partitions[1].erases, 2u);

    // The next process counts on: no cut any more.
    auto device = Open(1);
    ASSERT_NE(device, nullptr);
    // Request 6 succeeds: the cut fired once and does not repeat.
    EXPECT_EQ(Erase(*device, kErase, kErase), 0);
    EXPECT_EQ(View().partitions[1].requests, 6u);
}
