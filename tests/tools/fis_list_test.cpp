// fis-list on FIS directories written here entry by entry: partition image
// files, and the FIS partition of a hand-made simulated appliance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "tool_process.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;
using testing::HasSubstr;
using testing::Not;
using tools_test::ToolProcess;

constexpr size_t kEntrySize = 256;

struct Entry {
    std::string name;  // raw bytes, at most 16
    uint32_t start;
    uint32_t size;
    uint32_t datalen;
};

// Writes `value` least significant byte first into bytes[offset..offset+3], e.g. 0x50040000
// becomes 00 00 04 50; the caller keeps offset+4 within the string.
void PutLittleEndian(std::string &bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// One directory entry as the boot loader stores it; the fields nobody reads
// (load address, entry point, the rest) hold noise.
std::string EntryBytes(const Entry &entry) {
    // Every byte starts as 0x5A so the unread fields hold noise; the 16-byte name field is then
    // zeroed and the name copied over its start, leaving a shorter name NUL-padded. The fields sit
    // at 16 (start), 24 (size) and 32 (datalen), and the noise words at 20 and 28 must never
    // appear in a row.
    std::string bytes(kEntrySize, '\x5A');
    bytes.replace(0, 16, std::string(16, '\0'));
    // The name must be at most 16 bytes, or it runs into the start field; a name of exactly 16
    // leaves no NUL, which one test relies on.
    bytes.replace(0, entry.name.size(), entry.name);
    PutLittleEndian(bytes, 16, entry.start);
    PutLittleEndian(bytes, 20, 0xDEADBEEF);
    PutLittleEndian(bytes, 24, entry.size);
    PutLittleEndian(bytes, 28, 0xCAFEF00D);
    PutLittleEndian(bytes, 32, entry.datalen);
    return bytes;
}

// Entries are concatenated in the given order with no end marker, so that the malformed cases can
// leave it out or cut it short.
std::string Directory(const std::vector<Entry> &entries) {
    std::string bytes;
    for (const Entry &entry : entries) {
        bytes += EntryBytes(entry);
    }
    return bytes;
}

// A whole entry of 0xFF bytes ends the directory; the tool reports its index and byte offset.
const std::string kEndMarker(kEntrySize, '\xFF');

// Gives the tool's number form, e.g. 0x40000 as "0x00040000 (262144)"; the longest, "0xFFFFFFFF
// (4294967295)", is 23 characters and fits the buffer.
std::string Number(uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X (%u)", value, value);
    return text;
}

// Words of a text separated by blanks, so that rows compare whatever the
// column widths.
std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Both sides go through Words, so a name with a blank such as "FIS directory" splits alike on
// each. An empty shownName only leaves a double blank, giving a row of the index and three
// numbers.
std::vector<std::string> ExpectedRow(size_t index, const std::string &shownName, const Entry &entry) {
    return Words(std::to_string(index) + " " + shownName + " " + Number(entry.start) + " " + Number(entry.size) + " " +
                 Number(entry.datalen));
}

// The table's rows: the lines after the heading that begin with an index.
std::vector<std::vector<std::string>> Rows(const std::string &out) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The cast keeps std::isdigit defined for bytes above 0x7F; lines that begin with a letter
        // or a blank, such as the "end marker:" line, are not rows.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            rows.push_back(Words(line));
        }
    }
    return rows;
}

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Finish drains both pipes before reaping, so out and err are complete; a killed or stuck tool
// shows up as status -1.
Outcome ListDirectory(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {FIS_LIST_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolProcess tool(argv);
    const int status = tool.Finish();
    return {status, tool.out(), tool.err()};
}

// Four entries back to back, so the end marker that follows is entry 4 at 4 * 256 = 1024 = 0x400.
const std::vector<Entry> kLayout = {
    {"RedBoot", 0x50000000, 0x40000, 0x3A2F0},
    {"zImage", 0x50040000, 0x200000, 0x1F3C44},
    {"rd.gz", 0x50240000, 0x500000, 0x4E1000},
    {"FIS directory", 0x50FE0000, 0x1000, 0x1000},
};

TEST(FisList, ListsEveryEntryAndTheEndMarker) {
    TempDir dir;
    // Bytes after the end marker are not entries, even when they look like one.
    WriteFile(dir.Path("fis.bin"), Directory(kLayout) + kEndMarker + EntryBytes({"stale", 1, 2, 3}));
    const Outcome run = ListDirectory({dir.Path("fis.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = Rows(run.out);
    ASSERT_EQ(rows.size(), kLayout.size()) << run.out;
    for (size_t i = 0; i < kLayout.size(); ++i) {
        EXPECT_EQ(rows[i], ExpectedRow(i, kLayout[i].name, kLayout[i])) << run.out;
    }
    // 0x400 = 1024, the offset right after the four entries of kLayout.
    EXPECT_THAT(run.out, HasSubstr("end marker: entry 4 at offset 0x400 (1024)\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("stale")));
    EXPECT_EQ(run.err, "");
}

TEST(FisList, EmptyDirectoryAndOddNames) {
    TempDir dir;
    // The walk stops at the first marker, entry 0 at offset 0, whatever 0xFF bytes follow.
    WriteFile(dir.Path("empty.bin"), kEndMarker + std::string(1024, '\xFF'));
    Outcome run = ListDirectory({dir.Path("empty.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Rows(run.out).empty()) << run.out;
    EXPECT_THAT(run.out, HasSubstr("end marker: entry 0 at offset 0x0 (0)\n"));

    // An empty name and bytes outside printable ASCII are shown, escaped.
    const Entry nameless{"", 0, 0x10000, 0};
    // The length is given explicitly so that all four bytes, 'r', 'd', 0x7F and a backslash, are
    // kept. Both of the last two are expected as \xNN, so an escaped name cannot be mistaken for a
    // real backslash.
    const Entry odd{std::string("rd\x7F\\", 4), 0x10000, 0x10000, 0x20};
    WriteFile(dir.Path("odd.bin"), Directory({nameless, odd}) + kEndMarker);
    run = ListDirectory({dir.Path("odd.bin")});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = Rows(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0], ExpectedRow(0, "", nameless));
    EXPECT_EQ(rows[1], ExpectedRow(1, "rd\\x7F\\x5C", odd));
}

struct Malformed {
    const char *what;
    std::string bytes;
    size_t rows;          // entries still listed
    std::string problem;  // on stderr
};

TEST(FisList, MalformedDirectoriesAreReported) {
    // Each case must exit with status 1 while still listing the entries read before the problem.
    // Two entries end at 2 * 256 = 0x200. A 0xFF run of only 10 bytes counts as a truncated entry,
    // not as an end marker.
    const std::vector<Malformed> cases = {
        {"no end marker", Directory({kLayout[0], kLayout[1]}), 2,
         "no end marker: the data ends after 2 entries, at offset 0x200 (512)"},
        {"empty file", "", 0, "no end marker: the data ends after 0 entries, at offset 0x0 (0)"},
        {"truncated entry", Directory({kLayout[0], kLayout[1]}) + std::string(100, 'x'), 2,
         "entry 2 at offset 0x200 (512) is truncated: 100 of 256 bytes"},
        {"short end marker", Directory({kLayout[0]}) + std::string(10, '\xFF'), 1,
         "entry 1 at offset 0x100 (256) is truncated: 10 of 256 bytes"},
    };
    for (const Malformed &c : cases) {
        TempDir dir;
        WriteFile(dir.Path("fis.bin"), c.bytes);
        const Outcome run = ListDirectory({dir.Path("fis.bin")});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(Rows(run.out).size(), c.rows) << c.what << "\n" << run.out;
        EXPECT_THAT(run.err, HasSubstr(c.problem)) << c.what;
        // A directory without a complete end marker never prints the "end marker:" line.
        EXPECT_THAT(run.out, Not(HasSubstr("end marker:"))) << c.what;
    }
}

// A name that fills its 16 bytes is shown and reported, and the walk goes on.
TEST(FisList, NameWithoutNulIsShownAndReported) {
    TempDir dir;
    // Sixteen letters fill the name field with no NUL, so the tool exits with 1 yet still lists
    // both rows and finds the marker at 2 * 256 = 0x200.
    const Entry full{"ABCDEFGHIJKLMNOP", 0x1000, 0x2000, 0x30};
    WriteFile(dir.Path("fis.bin"), Directory({full, kLayout[1]}) + kEndMarker);
    const Outcome run = ListDirectory({dir.Path("fis.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("entry 0 at offset 0x0 (0): the name is not NUL-terminated within 16 bytes"));
    const auto rows = Rows(run.out);
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0], ExpectedRow(0, full.name, full));
    EXPECT_EQ(rows[1], ExpectedRow(1, kLayout[1].name, kLayout[1]));
    EXPECT_THAT(run.out, HasSubstr("end marker: entry 2 at offset 0x200 (512)\n"));
}

TEST(FisList, BadCommandLinesAndMissingFiles) {
    TempDir dir;
    // No path, two paths, an unknown option and a missing file must each end with status 2 and a
    // message naming fis-list.
    const std::vector<std::vector<std::string>> commandLines = {
        {}, {dir.Path("a"), dir.Path("b")}, {"--bogus", dir.Path("a")}, {dir.Path("missing.bin")},
    };
    for (const auto &commandLine : commandLines) {
        const Outcome run = ListDirectory(commandLine);
        EXPECT_EQ(run.status, 2) << testing::PrintToString(commandLine);
        EXPECT_THAT(run.err, HasSubstr("fis-list")) << testing::PrintToString(commandLine);
    }
}

// An appliance made by hand: partition files in flash-address order and the
// model's settings. Its FIS partition is named by its appliance path, with
// the appliance given by --root or by UPDATER_ROOT.
class ApplianceFlash : public testing::TestWithParam<bool> {};

TEST_P(ApplianceFlash, ReadsTheFisPartitionOfAnAppliance) {
    const bool byOption = GetParam();
    TempDir dir;
    // Directory order differs from flash order; mtdN follow flash addresses.
    const std::vector<Entry> layout = {
        {"RedBoot", 0x0, 0x10000, 0x8000},
        {"zImage", 0x20000, 0x20000, 0x1234},
        {"FIS directory", 0x10000, 0x10000, 0x10000},
    };
    // The settings name /dev/mtd1 as the FIS device, with an erase size of 65536 = 0x10000.
    WriteFile(dir.Path("sim/mtd.conf"), "erasesize=\"65536\"\nfisdevice=\"/dev/mtd1\"\n");
    // The partition files are sized by flash address: RedBoot at 0x0 takes mtd0 (0x10000), the
    // directory at 0x10000 takes mtd1 (0x10000) and zImage at 0x20000 takes mtd2 (0x20000).
    WriteFile(dir.Path("dev/mtd0"), std::string(0x10000, '\xFF'));
    std::string fis = Directory(layout) + kEndMarker;
    // Pads the directory with 0xFF up to one erase block, the size of mtd1.
    fis.resize(0x10000, '\xFF');
    WriteFile(dir.Path("dev/mtd1"), fis);
    WriteFile(dir.Path("dev/mtd2"), std::string(0x20000, '\xFF'));

    // Stays empty in the --root case, so UPDATER_ROOT is set only when the appliance is given by
    // the environment.
    std::optional<ScopedEnv> env;
    std::vector<std::string> args = {"/dev/mtd1"};
    if (byOption) {
        // Gives the command line "--root <dir> /dev/mtd1"; the path is read inside the appliance.
        args.insert(args.begin(), {"--root", dir.path()});
    } else {
        env.emplace("UPDATER_ROOT", dir.path());
    }
    const Outcome run = ListDirectory(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto rows = Rows(run.out);
    ASSERT_EQ(rows.size(), layout.size()) << run.out;
    for (size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(rows[i], ExpectedRow(i, layout[i].name, layout[i])) << run.out;
    }
    // Three entries, so the marker is at 3 * 256 = 0x300.
    EXPECT_THAT(run.out, HasSubstr("end marker: entry 3 at offset 0x300 (768)\n"));
}

INSTANTIATE_TEST_SUITE_P(RootGivenBy, ApplianceFlash, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             // Names the two instances after where the root comes from.
                             return info.param ? "Option" : "Environment";
                         });

}  // namespace
