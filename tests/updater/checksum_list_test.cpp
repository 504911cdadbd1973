// Checksum lists: the verifier on lists made by the writer and by hand, the
// sample rules, the writer's CRC against the host's cksum, and the tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "appliance_cksum.h"
#include "driver_fixture.h"
#include "qlib/error.h"
#include "updater/flash/checksum_list.h"
#include "updater/flash/flash.h"

namespace {

using driver_test::Appliance;

// Most failing cases below expect this code, the verifier's answer when a list and the files
// disagree.
constexpr int kMismatch = checksum::kErrMismatch;

// Deterministic bytes that differ from file to file.
std::string Bytes(size_t count, unsigned seed) {
    // Each byte mixes its position with the seed, so files made with different seeds differ and
    // neighbouring bytes differ. For example, seed 1 gives 17 at index 0 and (1048 + 17 + 1) &
    // 0xFF = 42 at index 8.
    std::string data(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 3)) & 0xFF);
    }
    return data;
}

// Bytes are added as unsigned, so values above 127 count as 128 to 255. The loop also stops at the
// end of the data, so a window running past the end sums fewer bytes; on a 3-byte file,
// SumOf(data, 0, 4) adds three bytes.
int SumOf(const std::string &data, size_t start, size_t count) {
    int sum = 0;
    for (size_t i = start; i < start + count && i < data.size(); ++i) {
        sum += static_cast<unsigned char>(data[i]);
    }
    return sum;
}

// getline drops each newline, and a final newline adds no empty entry. Together with JoinLines,
// this turns a newline-terminated list back into the same text.
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line, the last included, gets a newline. Lists rebuilt here therefore always end in one.
std::string JoinLines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// Splits on runs of whitespace. A summary line "# Quilcksum a b c" therefore gives five words,
// with "#" as words[0].
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// Runs a command; its standard output and exit status.
std::pair<std::string, int> Capture(const std::string &command) {
    // popen runs the command through the shell, so the redirections and env prefixes used by the
    // tool tests work.
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // A status of -1 marks a command that could not be started, and no expected exit status
        // equals it.
        return {"", -1};
    }
    std::string out;
    char buf[256];
    // fgets stops after 255 bytes or a newline; appending every piece rebuilds long lines whole.
    while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
        out += buf;
    }
    const int status = pclose(pipe);
    // A command killed by a signal reports -1 rather than an exit code.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Each test gets a fresh Appliance whose directory UPDATER_ROOT names. Its checksum command is
// installed before the image directory /img is made.
class ChecksumListTest : public ::testing::Test {
protected:
    static constexpr const char *kDir = "/img";

    ChecksumListTest() {
        driver_test::InstallApplianceCksum(app_);
        app_.MakeDir(kDir);
    }

    // Builds appliance paths such as "/img/zImage". Calls that need the host path, like
    // QUILChecksumSample, wrap these in app_.Path.
    static std::string In(const std::string &name) { return std::string(kDir) + "/" + name; }
    void Image(const std::string &name, const std::string &data) const { app_.Write(In(name), data); }
    std::string List() const { return app_.Read(In(checksum::kListName)); }
    void SetList(const std::string &text) const { app_.Write(In(checksum::kListName), text); }
    // Passes the appliance path "/img", not a host path; the tests expect files written under the
    // appliance root to verify.
    int Verify() const { return QUILChecksumVerifyDir(kDir); }

    // The line of one file with its sample taken at `sampleOffset`.
    checksum::Entry Describe(const std::string &name, int sampleOffset) const {
        checksum::Entry entry;
        // EXPECT rather than ASSERT, because an ASSERT cannot return from a value-returning
        // function. On failure a default Entry comes back, and the later checks report the
        // mismatch.
        EXPECT_EQ(checksum::Describe(kDir, name, sampleOffset, &entry), 0) << name;
        return entry;
    }

    // Two images and their list, summary included.
    std::vector<std::string> TwoImageList() const {
        // Sizes 3000 and 517 with different seeds, so the two file lines and the three sums are
        // all distinct.
        Image("zImage", Bytes(3000, 1));
        Image("rd.bin", Bytes(517, 2));
        EXPECT_EQ(checksum::WriteList(kDir, {"zImage", "rd.bin"}), 0);
        return SplitLines(List());
    }

    Appliance app_;
};

// A file line has five words: CRC, size, name, offset word and sample. The summary holds the sums
// of the size, offset and sample columns.
TEST_F(ChecksumListTest, WrittenListHoldsOneLinePerFileAndTheSums) {
    const std::vector<std::string> lines = TwoImageList();
    ASSERT_EQ(lines.size(), 3u);
    int sizes = 0, offsets = 0, samples = 0;
    for (size_t i = 0; i < 2; ++i) {
        const std::vector<std::string> words = Words(lines[i]);
        ASSERT_EQ(words.size(), 5u) << lines[i];
        const int size = std::stoi(words[1]);
        const int offset = std::stoi(words[3]);
        // The offset word is the size plus the sample's start within the file, so it lies in
        // [size, 2*size). For example, 1000 bytes sampled at 100 gives 1100.
        EXPECT_GE(offset, size) << lines[i];
        EXPECT_LT(offset, 2 * size) << lines[i];
        sizes += size;
        offsets += offset;
        samples += std::stoi(words[4]);
    }
    EXPECT_EQ(Words(lines[0])[2], "zImage");
    EXPECT_EQ(Words(lines[1])[2], "rd.bin");
    EXPECT_EQ(Words(lines[1])[1], "517");
    const std::vector<std::string> summary = Words(lines[2]);
    EXPECT_EQ(summary, (std::vector<std::string>{"#", "Quilcksum", std::to_string(sizes), std::to_string(offsets),
                                                 std::to_string(samples)}));
}

TEST_F(ChecksumListTest, ListShapes) {
    using Lines = std::vector<std::string>;
    // Adds `delta` to one of the three sums of the summary line (last line).
    auto bumpSum = [](size_t which, int delta) {
        return [which, delta](Lines &lines) {
            std::vector<std::string> words = Words(lines.back());
            words[2 + which] = std::to_string(std::stoi(words[2 + which]) + delta);
            lines.back() = "# Quilcksum " + words[2] + " " + words[3] + " " + words[4];
        };
    };
    struct Case {
        const char *what;
        std::function<void(Lines &)> change;
        int result;
    };
    // The summary is optional but must match exactly when present, and "#Quilcksum" still counts
    // as a summary. "summary only" fails because with no file lines the sums would be 0, while the
    // summary keeps the two-file totals. Any empty line before the summary fails.
    const Case cases[] = {
        {"as written", [](Lines &) {}, 0},
        {"without the summary", [](Lines &l) { l.pop_back(); }, 0},
        {"summary without blank after #", [](Lines &l) { l.back().erase(1, 1); }, 0},
        {"lines after the summary are not read", [](Lines &l) { l.push_back("garbage"); }, 0},
        {"size sum wrong", bumpSum(0, 1), kMismatch},
        {"offset sum wrong", bumpSum(1, -1), kMismatch},
        {"sample sum wrong", bumpSum(2, 1), kMismatch},
        {"summary only", [](Lines &l) { l.erase(l.begin(), l.end() - 1); }, kMismatch},
        {"summary with another tag", [](Lines &l) { l.back().replace(2, 9, "QuilCksum"); }, kMismatch},
        {"summary missing a sum", [](Lines &l) { l.back().erase(l.back().rfind(' ')); }, kMismatch},
        {"empty line between file lines", [](Lines &l) { l.insert(l.begin() + 1, ""); }, kMismatch},
        {"empty line first", [](Lines &l) { l.insert(l.begin(), ""); }, kMismatch},
        {"empty line before the summary", [](Lines &l) { l.insert(l.end() - 1, ""); }, kMismatch},
        {"file line missing its sample", [](Lines &l) { l[0].erase(l[0].rfind(' ')); }, kMismatch},
        {"no lines at all", [](Lines &l) { l.clear(); }, kMismatch},
    };
    for (const Case &c : cases) {
        // TwoImageList rewrites the same images and list, so each case starts from an unchanged
        // list and applies only its own change.
        Lines lines = TwoImageList();
        c.change(lines);
        SetList(JoinLines(lines));
        EXPECT_EQ(Verify(), c.result) << c.what << "\n" << JoinLines(lines);
    }
}

// A single file line with no summary, and with its trailing newline (present in FormatLine's
// output) removed.
TEST_F(ChecksumListTest, LastLineWithoutNewlineVerifies) {
    Image("zImage", Bytes(64, 3));
    SetList(checksum::FormatLine(Describe("zImage", 7)));
    std::string list = List();
    list.pop_back();
    SetList(list);
    EXPECT_EQ(Verify(), 0);
}

// The missing file's stat error is both returned and recorded as the last error that QLIBCErrGet
// reports.
TEST_F(ChecksumListTest, MissingListedFile) {
    TwoImageList();
    app_.Remove(In("rd.bin"));
    EXPECT_EQ(Verify(), QLIB_ERR_STAT);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_STAT);
}

// An existing directory without a list and a directory that does not exist both give the open
// error. A null or empty name gives its own code before anything is opened.
TEST_F(ChecksumListTest, MissingListAndDirectory) {
    EXPECT_EQ(Verify(), QLIB_ERR_OPEN);
    EXPECT_EQ(QUILChecksumVerifyDir(nullptr), checksum::kErrNoDirectory);
    EXPECT_EQ(QUILChecksumVerifyDir(""), checksum::kErrNoDirectory);
    EXPECT_EQ(QUILChecksumVerifyDir("/no/such/dir"), QLIB_ERR_OPEN);
}

TEST_F(ChecksumListTest, ChangedByteInTheSampleFailsTheSample) {
    std::string data = Bytes(1000, 4);
    Image("zImage", data);
    // The offset word is 1000 + 100 = 1100, and the sample is bytes 100 to 103.
    const checksum::Entry entry = Describe("zImage", 100);
    EXPECT_EQ(entry.offset, 1100);
    EXPECT_EQ(entry.sample, SumOf(data, 100, 4));
    SetList(checksum::FormatLine(entry));
    ASSERT_EQ(Verify(), 0);

    // Byte 102 is inside the 4-byte sample, so the sample sum changes.
    data[102] = static_cast<char>(data[102] + 1);
    Image("zImage", data);
    EXPECT_EQ(Verify(), kMismatch);
    int offset = entry.offset, sample = 0, size = 0;
    // The offset goes in as the listed word and comes back as the start in the file, here 100. The
    // sample is then recomputed from the changed file.
    ASSERT_EQ(QUILChecksumSample(app_.Path(In("zImage")).c_str(), &offset, &sample, &size), 0);
    EXPECT_NE(sample, entry.sample);
}

TEST_F(ChecksumListTest, ChangedByteElsewhereFailsTheCrc) {
    std::string data = Bytes(1000, 5);
    Image("zImage", data);
    const checksum::Entry entry = Describe("zImage", 100);
    SetList(checksum::FormatLine(entry));
    ASSERT_EQ(Verify(), 0);

    // Byte 500 lies outside bytes 100 to 103, so only the CRC can notice the change.
    data[500] = static_cast<char>(data[500] + 1);
    Image("zImage", data);
    EXPECT_EQ(Verify(), kMismatch);
    // The sample still matches: the difference was found by the CRC.
    int offset = entry.offset, sample = 0, size = 0;
    ASSERT_EQ(QUILChecksumSample(app_.Path(In("zImage")).c_str(), &offset, &sample, &size), 0);
    EXPECT_EQ(sample, entry.sample);
    // The scratch file holds the checksum command's output for the file: its size appears, but not
    // the listed CRC followed by a blank.
    EXPECT_NE(app_.Read(checksum::kScratchFile).find(std::to_string(size)), std::string::npos);
    EXPECT_EQ(app_.Read(checksum::kScratchFile).find(std::to_string(entry.crc) + " "), std::string::npos);
}

TEST_F(ChecksumListTest, TenByteFileWithOffset18SamplesBytes4To7) {
    const std::string data = Bytes(10, 6);
    Image("vendor", data);
    // Offset word 18 on 10 bytes means start 8. Since 8 + 4 runs past 10, the start moves back by
    // 4 to 4, covering bytes 4 to 7.
    const checksum::Entry entry = Describe("vendor", 8);
    EXPECT_EQ(entry.offset, 18);
    EXPECT_EQ(entry.sample, SumOf(data, 4, 4));
    SetList(checksum::FormatLine(entry));
    EXPECT_EQ(Verify(), 0);
}

TEST_F(ChecksumListTest, SampleOffsetRules) {
    struct Case {
        size_t size;
        int offsetWord;
        int result;
        // Compared only when `result` is 0.
        int start;  // where the sample is read
    };
    const Case cases[] = {
        {10, 10, 0, 0},               // first four bytes
        {10, 16, 0, 6},               // last four bytes
        {10, 17, 0, 3},               // 7 + 4 runs past the end: back by 4
        {10, 18, 0, 4},
        {6, 9, 0, 2},                 // 3 + 4 runs past the end, 3 is not above 3: size - 4
        {3, 4, 0, 0},                 // shorter than 4 bytes: from 0, 3 bytes
        {10, 9, checksum::kErrBadOffset, 0},   // before the start of the file
        {10, 30, QLIB_ERR_READ, 0},   // far past the end: nothing to read
    };
    for (const Case &c : cases) {
        const std::string data = Bytes(c.size, 7);
        Image("f", data);
        // sample and size start at -1, so a value the call never wrote shows up as a failure.
        int offset = c.offsetWord, sample = -1, size = -1;
        const int result = QUILChecksumSample(app_.Path(In("f")).c_str(), &offset, &sample, &size);
        EXPECT_EQ(result, c.result) << c.size << " " << c.offsetWord;
        if (c.result == 0) {
            EXPECT_EQ(offset, c.start) << c.size << " " << c.offsetWord;
            EXPECT_EQ(sample, SumOf(data, c.start, 4)) << c.size << " " << c.offsetWord;
            EXPECT_EQ(size, static_cast<int>(c.size));
        }
    }
}

// Every byte is 'A', so the sample is 4 * 'A' wherever the random start falls. For 50 bytes that
// start must stay in 0..46 so that four bytes fit.
TEST_F(ChecksumListTest, NegativeOffsetSamplesAtRandomWithinTheFile) {
    Image("f", std::string(50, 'A'));
    for (int i = 0; i < 20; ++i) {
        int offset = -1, sample = 0, size = 0;
        ASSERT_EQ(QUILChecksumSample(app_.Path(In("f")).c_str(), &offset, &sample, &size), 0);
        EXPECT_GE(offset, 0);
        EXPECT_LE(offset, 46);
        EXPECT_EQ(sample, 4 * 'A');
    }
}

// The empty file, the FIFO and the character device are listed with size 0 and fixed samples, and
// the list still verifies.
TEST_F(ChecksumListTest, FilesThatAreNotRead) {
    Image("empty", "");
    Image("target", Bytes(40, 8));
    // The link's target text "target" is 6 characters long, which becomes the link's size below.
    ASSERT_EQ(symlink("target", app_.Path(In("link")).c_str()), 0);
    ASSERT_EQ(mkfifo(app_.Path(In("fifo")).c_str(), 0600), 0);
    std::vector<std::string> names{"empty", "link", "fifo"};
    // mknod of a character device usually needs privilege. The device is listed and checked only
    // when it could be made.
    if (mknod(app_.Path(In("null")).c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        names.push_back("null");
    }
    ASSERT_EQ(checksum::WriteList(kDir, names), 0);
    EXPECT_EQ(Verify(), 0) << List();

    struct Expect {
        const char *name;
        int size;
        int sample;
    };
    const Expect expects[] = {
        {"empty", 0, checksum::kEmptyFileSample},
        {"fifo", 0, checksum::kFifoSample.sample},
        {"null", 0, checksum::kCharDeviceSample.sample},
    };
    for (const Expect &e : expects) {
        // Skips the "null" expectation when the device could not be created.
        if (std::find(names.begin(), names.end(), e.name) != names.end()) {
            int offset = 0, sample = -1, size = -1;
            ASSERT_EQ(QUILChecksumSample(app_.Path(In(e.name)).c_str(), &offset, &sample, &size), 0);
            EXPECT_EQ(size, e.size) << e.name;
            EXPECT_EQ(sample, e.sample) << e.name;
        }
    }
    // A link is described by its length, and its sample is its offset.
    const checksum::Entry link = Describe("link", 2);
    EXPECT_EQ(link.crc, 0u);
    EXPECT_EQ(link.size, 6);
    EXPECT_EQ(link.offset, 8);
    EXPECT_EQ(link.sample, 2);
}

TEST_F(ChecksumListTest, ListedDirectoryFailsTheChecksumCommand) {
    app_.MakeDir(In("sub"));
    // Gives the directory a hand-written line; the verifier hands it to the checksum command,
    // which fails on it.
    SetList("4294967295 0 sub 0 0\n");
    EXPECT_EQ(Verify(), checksum::kErrCommand);
}

TEST_F(ChecksumListTest, WordsAreCutAfter15Characters) {
    // The OFFSET word runs on for 20 characters: its last 5 are the SAMPLE.
    const std::string data = Bytes(10, 9);
    Image("vendor", data);
    const checksum::Entry entry = Describe("vendor", 8);
    char sample[8];
    // Five zero-padded digits are appended straight after the 15-character offset word, with no
    // blank between them.
    std::snprintf(sample, sizeof sample, "%05d", entry.sample);
    const std::string offset = std::string(13, '0') + "18";
    ASSERT_EQ(offset.size(), 15u);
    const std::string line =
        std::to_string(entry.crc) + " " + std::to_string(entry.size) + " vendor " + offset + sample;
    SetList(line + "\n");
    EXPECT_EQ(Verify(), 0) << line;
    // A sixth word after a valid line does not change the result.
    SetList(line + " 1\n");  // the trailing word is a sixth word, ignored
    EXPECT_EQ(Verify(), 0) << line;

    // The same cut applies to the checksum command's output.
    app_.Write(checksum::kScratchFile, "123456789012345ABCDE 10 name\n");
    EXPECT_EQ(QUILChecksumCompare("123456789012345", "ABCDE"), 0);
    EXPECT_EQ(QUILChecksumCompare("123456789012345ABCDE", "10"), kMismatch);
}

// OFFSET, SAMPLE and the summary's sums are 32-bit numbers: a word beyond
// them is refused, not cut to 32 bits (2^32 more is the same number cut).
TEST_F(ChecksumListTest, NumbersBeyond32BitsAreRefused) {
    // Adding 2^32 leaves the low 32 bits unchanged, so only a range check can tell the altered
    // word from the written one.
    constexpr long long kWrap = 1LL << 32;
    // stoll, because the shifted values do not fit an int.
    auto plus = [](const std::string &word, long long delta) { return std::to_string(std::stoll(word) + delta); };
    struct Case {
        const char *what;
        size_t line;  // 0: the file line, 1: the summary
        size_t word;
        long long delta;
        int result;
    };
    const Case cases[] = {
        {"as written", 0, 3, 0, 0},
        {"offset word", 0, 3, kWrap, kMismatch},
        {"sample word", 0, 4, kWrap, kMismatch},
        {"sample word below", 0, 4, -kWrap, kMismatch},
        {"size sum", 1, 2, kWrap, kMismatch},
        {"offset sum", 1, 3, -kWrap, kMismatch},
        {"sample sum", 1, 4, kWrap, kMismatch},
    };
    Image("zImage", Bytes(3000, 1));
    ASSERT_EQ(checksum::WriteList(kDir, {"zImage"}), 0);
    const std::vector<std::string> written = SplitLines(List());
    ASSERT_EQ(written.size(), 2u);
    for (const Case &c : cases) {
        std::vector<std::string> lines = written;
        std::vector<std::string> words = Words(lines[c.line]);
        words[c.word] = plus(words[c.word], c.delta);
        std::string line;
        for (const std::string &word : words) {
            // Rejoins with single blanks, as the summary and file lines are written.
            line += (line.empty() ? "" : " ") + word;
        }
        lines[c.line] = line;
        SetList(JoinLines(lines));
        EXPECT_EQ(Verify(), c.result) << c.what << "\n" << JoinLines(lines);
    }
}

TEST_F(ChecksumListTest, CompareNeedsScratchFileAndFirstLine) {
    // There is no scratch file yet, hence the open error. An empty file has no first line to
    // compare and reports a mismatch.
    EXPECT_EQ(QUILChecksumCompare("1", "2"), QLIB_ERR_OPEN);
    app_.Write(checksum::kScratchFile, "");
    EXPECT_EQ(QUILChecksumCompare("1", "2"), kMismatch);
    // Compare checks the first two words of the first line; the third word, "x", is not compared.
    app_.Write(checksum::kScratchFile, "1 2 x\n");
    EXPECT_EQ(QUILChecksumCompare("1", "2"), 0);
    EXPECT_EQ(QUILChecksumCompare("1", "3"), kMismatch);
}

TEST_F(ChecksumListTest, LongLinesAreReadInPieces) {
    Image("zImage", Bytes(200, 10));
    std::string line = checksum::FormatLine(Describe("zImage", 5));
    line.pop_back();
    // Trailing blanks belong to the line while it stays within 511
    // characters, its newline counted.
    const size_t room = checksum::kLineMax - 1 - line.size();
    SetList(line + std::string(room, ' ') + "\n");
    EXPECT_EQ(Verify(), 0);
    // Longer, the rest is a second piece: blanks, or the newline alone.
    SetList(line + std::string(room + 2, ' ') + "\n");
    EXPECT_EQ(Verify(), kMismatch);
    // Here only the newline spills over, and is read as an empty line, which fails as in
    // ListShapes.
    SetList(line + std::string(room + 1, ' ') + "\n");
    EXPECT_EQ(Verify(), kMismatch);
}

TEST_F(ChecksumListTest, WriterRefusesWhatCannotBeListed) {
    app_.MakeDir(In("sub"));
    Image("a b", "x");
    Image("#x", "x");
    struct Case {
        std::string name;
        int result;
    };
    // Empty names, names with a blank, names starting with '#' and names over kNameMax are refused
    // as arguments. A missing file fails at stat, and a directory fails at read.
    const Case cases[] = {
        {"", QLIB_ERR_BAD_ARGUMENT},
        {"a b", QLIB_ERR_BAD_ARGUMENT},
        {"#x", QLIB_ERR_BAD_ARGUMENT},
        {std::string(checksum::kNameMax + 1, 'n'), QLIB_ERR_BAD_ARGUMENT},
        {"missing", QLIB_ERR_STAT},
        {"sub", QLIB_ERR_READ},
    };
    for (const Case &c : cases) {
        checksum::Entry entry;
        EXPECT_EQ(checksum::Describe(kDir, c.name, 0, &entry), c.result) << c.name;
        EXPECT_EQ(checksum::WriteList(kDir, {c.name}), c.result) << c.name;
        // A refused name leaves no list file behind.
        EXPECT_FALSE(app_.Exists(In(checksum::kListName))) << c.name;
    }
}

TEST(PosixCrc, MatchesTheHostCksum) {
    test_support::TempDir dir;
    // Lengths whose byte count appended to the CRC takes 0, 1, 2 and 3 bytes.
    for (const size_t length : {0u, 1u, 255u, 256u, 70000u}) {
        const std::string data = Bytes(length, 11);
        const std::string path = dir.Path("data");
        test_support::WriteFile(path, data);
        checksum::PosixCrc crc;
        crc.Update(data.data(), data.size());
        const std::vector<std::string> host = Words(Capture("/usr/bin/cksum < " + path).first);
        ASSERT_EQ(host.size(), 2u);
        EXPECT_EQ(std::to_string(crc.Finish()), host[0]) << length;
        EXPECT_EQ(std::to_string(length), host[1]);
    }
}

TEST_F(ChecksumListTest, ToolWritesAndVerifies) {
    const std::string tool = driver_test::ChecksumListTool();
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
    std::string data = Bytes(4096, 12);
    Image("zImage", data);
    Image("rd.bin", Bytes(333, 13));

    // Writing two files yields two file lines plus the summary.
    EXPECT_EQ(Capture(tool + " write " + kDir + " zImage rd.bin").second, 0);
    EXPECT_EQ(SplitLines(List()).size(), 3u);
    EXPECT_EQ(Capture(tool + " verify " + kDir),
              std::make_pair(std::string("0x0000 every listed file matches its line\n"), 0));

    // Flips one bit of byte 4000; the same XOR at 481 restores it.
    data[4000] = static_cast<char>(data[4000] ^ 0x40);
    Image("zImage", data);
    const auto mismatch = Capture(tool + " verify " + kDir);
    EXPECT_EQ(mismatch.second, 1);
    EXPECT_THAT(mismatch.first, testing::StartsWith("0x3800 a listed file does not match its line"));
    data[4000] = static_cast<char>(data[4000] ^ 0x40);
    Image("zImage", data);
    app_.Remove(In("rd.bin"));
    // With rd.bin removed, verify prints a different code from the mismatch case.
    EXPECT_EQ(Capture(tool + " verify " + kDir).first.substr(0, 7), "0x2700 ");
    // write reports the missing input on standard error, captured through 2>&1, and exits 1.
    EXPECT_EQ(Capture(tool + " write " + kDir + " zImage rd.bin 2>&1"),
              std::make_pair("checksum-list: missing input file " + std::string(kDir) + "/rd.bin\n", 1));
    // Run with no arguments, the tool exits 2.
    EXPECT_EQ(Capture(tool + " 2>/dev/null").second, 2);
}

TEST_F(ChecksumListTest, ToolTakesTheApplianceFromRootAndAnswersHelp) {
    const std::string tool = driver_test::ChecksumListTool();
    Image("zImage", Bytes(2048, 7));
    const std::string root = app_.root();
    // Without UPDATER_ROOT in its environment, --root names the appliance.
    const std::string bare = "env -u UPDATER_ROOT " + tool;
    EXPECT_EQ(Capture(bare + " --root " + root + " write " + kDir + " zImage").second, 0);
    EXPECT_EQ(Capture(bare + " --root " + root + " verify " + kDir).second, 0);
    EXPECT_NE(Capture(bare + " verify " + kDir + " 2>/dev/null").second, 0);

    const auto help = Capture(tool + " --help");
    EXPECT_EQ(help.second, 0);
    EXPECT_THAT(help.first, testing::HasSubstr("usage: checksum-list [--root DIR] write DIR FILE..."));
    // -h prints the same text as --help.
    EXPECT_EQ(Capture(tool + " -h").first, help.first);
}

}  // namespace
