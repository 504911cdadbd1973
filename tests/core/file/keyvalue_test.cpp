/*
 * Tests the key=value operations on configuration files through the C calls and the C++ readers.
 * The read tests share kSample and ReadCase, so the C call and qlib::ReadKeyValue are held to the
 * same rules for quoting, comments, empty values and first or last match. The write tests compare
 * the whole resulting file, and EntriesIn confirms that no temporary file is left beside it. The
 * last section runs each rewriter through the same failures: a read-only directory, an 8-byte file
 * size limit and a directory target. The failures that change the process, a dropped user or a
 * resource limit, run in forked children, and each test checks that the original file is
 * unchanged.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qlib/base/line_reader.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "qlib/key_value.h"
#include "qlib/list.h"
#include "core/file/file_test_support.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

using file_test::EntriesIn;
using file_test::InodeOf;
using Hash = file_test::KeyHash;

// ---------------------------------------------------------------- reading

constexpr const char *kSample =
    "# settings\n"
    "  name  =  \"a=b\"  \n"
    "empty=\n"
    "quoted=\"\"\n"
    "#hidden=1\n"
    ";semi=1\n"
    " #spaced=x\n"
    "bare\n"
    "note=say \"hi\" # not a comment\n"
    "crlf=v\r\n"
    "Name=upper\n"
    "dup=first\n"
    "dup=second\n"
    "gap=\n"
    "gap=later\n"
    "tail=end";

// One lookup against kSample with its match flags. The C test and the C++ test both use this type,
// so a rule change must agree in both.
struct ReadCase {
    const char *key;
    int flags;
    const char *value;  // nullptr: no value, so "not found"
};

TEST(KeyValueRead, NormalisesAndPicksTheMatchingLine) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, kSample);
    // The rules shown here: a key and a value are trimmed and a value loses its quotes, so "  name
    // =  \"a=b\"  " gives a=b because only the first '=' splits the line. A bare empty value
    // counts as not found, but a quoted "" is a found empty string. A '#' or ';' in the first
    // column makes a comment, while " #spaced" is a key. CR is dropped and keys are
    // case-sensitive. With the first match, "gap=" stops the search, so "later" is found only with
    // QLIB_KEY_LAST_MATCH.
    const ReadCase cases[] = {
        {"name", 0, "a=b"},
        {"empty", 0, nullptr},
        {"quoted", 0, ""},
        {"#hidden", 0, nullptr},
        {";semi", 0, nullptr},
        {"#spaced", 0, "x"},
        {"bare", 0, nullptr},
        {"note", 0, "say \"hi\" # not a comment"},
        {"crlf", 0, "v"},
        {"Name", 0, "upper"},
        {"dup", 0, "first"},
        {"dup", QLIB_KEY_LAST_MATCH, "second"},
        {"gap", 0, nullptr},
        {"gap", QLIB_KEY_LAST_MATCH, "later"},
        {"tail", 0, "end"},
        {"absent", 0, nullptr},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.key);
        char value[64] = "untouched";
        const int result = QLIBCFileGetKeyValue(file.c_str(), c.key, value, sizeof(value), c.flags);
        if (c.value != nullptr) {
            // A success returns the value's length plus its terminator, so "a=b" returns 4. Not
            // found returns 0 and leaves the buffer untouched.
            EXPECT_EQ(result, static_cast<int>(std::strlen(c.value)) + 1);
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
            EXPECT_STREQ(value, "untouched");
        }
    }
}

TEST(KeyValueRead, BufferMustHoldValueAndTerminator) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "ten=0123456789\n");
    char value[16] = "untouched";
    // "0123456789" needs 11 bytes. Size 10 fails with BUFFER_TOO_SMALL and writes nothing, and
    // size 11 fits. A null buffer with size 0 returns the 11 needed, so a caller can ask for the
    // size first.
    EXPECT_EQ(QLIBCFileGetKeyValue(file.c_str(), "ten", value, 10, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(QLIBCFileGetKeyValue(file.c_str(), "ten", value, 11, 0), 11);
    EXPECT_STREQ(value, "0123456789");
    EXPECT_EQ(QLIBCFileGetKeyValue(file.c_str(), "ten", nullptr, 0, 0), 11);
}

TEST(KeyValueRead, RejectsBadArgumentsAndMissingFiles) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "k=v\n");
    const std::string missing = dir.Path("missing");
    char value[8];
    struct Case {
        const char *file;
        const char *key;
        char *value;
        int size;
        int flags;
        int code;
    };
    const Case cases[] = {
        {nullptr, "k", value, 8, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), nullptr, value, 8, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), "k", value, 8, -1, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), "k", nullptr, 8, 0, QLIB_ERR_BAD_ARGUMENT},
        {missing.c_str(), "k", value, 8, 0, QLIB_ERR_OPEN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCFileGetKeyValue(c.file, c.key, c.value, c.size, c.flags), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
        // Every failure here, bad argument or missing file, names "file_get_key_value" as the
        // failing operation in the record.
        EXPECT_STREQ(QLIBCErrGetFile(), "file_get_key_value");
    }
}

TEST(KeyValueRead, UnreadableInputIsAFailureNotAnAbsentKey) {
    TempDir dir;
    char value[8];
    // A directory is refused when it is opened, so the record is QLIB_ERR_OPEN, not NOT_FOUND.
    EXPECT_EQ(QLIBCFileGetKeyValue(dir.path().c_str(), "k", value, sizeof(value), 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    // Reading this file fails with an I/O error at its first byte.
    EXPECT_EQ(QLIBCFileGetKeyValue("/proc/self/mem", "k", value, sizeof(value), 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
}

TEST(KeyValueRead, PathsLieUnderTheSimulatedRoot) {
    TempDir dir;
    WriteFile(dir.Path("etc/app.conf"), "where=\"inside\"\n");
    ScopedEnv root("UPDATER_ROOT", dir.path());
    char value[16] = {};
    // The result 7 is "inside" (6 bytes) plus its terminator. The set below uses a null format and
    // appends more=1 with no quotes.
    EXPECT_EQ(QLIBCFileGetKeyValue("/etc/app.conf", "where", value, sizeof(value), 0), 7);
    EXPECT_STREQ(value, "inside");
    EXPECT_EQ(QLIBCFileSetKeyValue("/etc/app.conf", "more", "1", nullptr), 1);
    EXPECT_EQ(ReadFile(dir.Path("etc/app.conf")), "where=\"inside\"\nmore=1\n");
}

// The C++ reader answers as the C one does, with no buffer to size.
TEST(KeyValueReader, ReadsByTheSameRulesAsTheCOperation) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, kSample);
    const ReadCase cases[] = {
        {"name", 0, "a=b"},   {"empty", 0, nullptr},      {"quoted", 0, ""},
        {"#hidden", 0, nullptr}, {"#spaced", 0, "x"},     {"bare", 0, nullptr},
        {"crlf", 0, "v"},     {"dup", 0, "first"},        {"dup", QLIB_KEY_LAST_MATCH, "second"},
        {"gap", 0, nullptr},  {"gap", QLIB_KEY_LAST_MATCH, "later"}, {"tail", 0, "end"},
        {"absent", 0, nullptr},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.key);
        // QLIB_KEY_LAST_MATCH maps to KeyMatch::kLast. A not-found read must also leave
        // QLIB_ERR_NOT_FOUND in the C error record.
        const qlib::KeyRead read = qlib::ReadKeyValue(
            file, c.key, (c.flags & QLIB_KEY_LAST_MATCH) != 0 ? qlib::KeyMatch::kLast : qlib::KeyMatch::kFirst);
        if (c.value != nullptr) {
            EXPECT_TRUE(read.found());
            EXPECT_EQ(read.value(), c.value);
            EXPECT_EQ(read.optional(), std::optional<std::string>(c.value));
        } else {
            EXPECT_TRUE(read.absent());
            EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
            EXPECT_EQ(read.value_or("fallback"), "fallback");
        }
    }
}

// The one-pass reader of many keys answers each key as the one-key reader
// does, in the order asked, a key asked twice included.
TEST(KeyValueReader, ManyKeysInOnePassReadAsOneKeyAtATime) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, kSample);
    // "dup" and "name" are asked for twice, so ReadKeyValues must return one result for each
    // requested entry, in the order asked, not one result per distinct key.
    const std::vector<std::string> keys = {"name", "empty", "quoted", "#hidden", "#spaced", "bare", "crlf",
                                           "dup",  "gap",   "tail",   "absent",  "dup",     "name"};
    for (const qlib::KeyMatch match : {qlib::KeyMatch::kFirst, qlib::KeyMatch::kLast}) {
        const std::vector<qlib::KeyRead> reads = qlib::ReadKeyValues(file, keys, match);
        ASSERT_EQ(reads.size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            SCOPED_TRACE(keys[i] + (match == qlib::KeyMatch::kLast ? " (last)" : " (first)"));
            const qlib::KeyRead one = qlib::ReadKeyValue(file, keys[i], match);
            EXPECT_EQ(reads[i].status(), one.status());
            EXPECT_EQ(reads[i].value(), one.value());
        }
    }
    // When the file cannot be opened, every requested key comes back unreadable and the record
    // holds QLIB_ERR_OPEN.
    const std::vector<qlib::KeyRead> unreadable = qlib::ReadKeyValues(dir.Path("missing"), {"a", "b"});
    ASSERT_EQ(unreadable.size(), 2u);
    EXPECT_TRUE(unreadable[0].unreadable() && unreadable[1].unreadable());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

TEST(KeyValueReader, ReadsValuesOfAnyLength) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    // 70000 bytes is more than one 64 KiB block, yet the value must come back whole, and the key
    // after it must still be found.
    const std::string value(70000, 'x');
    WriteFile(file, "before=1\nlong=\"" + value + "\"\nafter=2\n");
    EXPECT_EQ(qlib::ReadKeyValue(file, "long").value(), value);
    EXPECT_EQ(qlib::ReadKeyValue(file, "after").value(), "2");
}

// The reader takes the file 64 KiB at a time and looks only at the lines that
// hold the key's bytes: a key line is found wherever it lies against the
// blocks, the first or the last by the match asked, and lines that merely
// hold the key's bytes are not taken for it.
TEST(KeyValueReader, FilesOfManyBlocksReadAsLineByLine) {
    constexpr size_t kBlock = size_t{64} << 10;
    const auto filler = [](size_t size) {
        std::string text;
        for (int n = 0; text.size() < size; ++n) {
            text += "setting_" + std::to_string(n) + "=\"mykey value\"\n";
        }
        return text;
    };
    for (const size_t keyAt : {kBlock - 9, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock - 2}) {
        for (const bool endsWithNewline : {true, false}) {
            SCOPED_TRACE("key line near " + std::to_string(keyAt) + (endsWithNewline ? "" : ", no last newline"));
            std::string before = "mykey_other=1\n#mykey=comment\n" + filler(keyAt);
            // rfind returns the last newline at or before keyAt, and the resize keeps that
            // newline. before therefore ends on a whole line, and the key line starts at most
            // keyAt + 1 bytes into the file.
            before.resize(before.rfind('\n', keyAt) + 1);
            // The 2 * kBlock + 7 bytes of filler put the last match more than two blocks after the
            // first, so a last-match read must cross several blocks.
            const std::string text = before + "  mykey = \"first\"\n" + filler(2 * kBlock + 7) + "mykey=last" +
                                     (endsWithNewline ? "\n" : "");
            TempDir dir;
            const std::string file = dir.Path("conf");
            WriteFile(file, text);
            EXPECT_EQ(qlib::ReadKeyValue(file, "mykey").value_or("absent"), "first");
            EXPECT_EQ(qlib::ReadKeyValue(file, "mykey", qlib::KeyMatch::kLast).value_or("absent"), "last");
            // "mykey_" is only the start of the key "mykey_other", and "#mykey" is a comment, so a
            // read must compare whole keys and skip comments. The filler values also contain
            // "mykey" and must not match.
            EXPECT_TRUE(qlib::ReadKeyValue(file, "mykey_").absent());
            EXPECT_EQ(qlib::ReadKeyValue(file, "setting_0").value_or("absent"), "mykey value");
        }
    }
}

// A line past the line reader's bound fails the reading where the line
// reader fails it: before the key's line, or on the way to a last match; a
// first match before it is read.
TEST(KeyValueReader, ALineLongerThanTheBoundFailsTheReadingOnTheWay) {
    // The line carries kLineMax x's plus its key, quotes and newline, so it exceeds the line
    // reader's bound.
    const std::string longLine = "long=\"" + std::string(qlib::LineReader::kLineMax, 'x') + "\"\n";
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "a=1\n" + longLine + "k=2\n");
    // "a" comes before the long line, so the first-match read stops before reaching it. A
    // last-match read of "a", or any read of "k", must pass the long line and fails as unreadable
    // with QLIB_ERR_READ.
    EXPECT_EQ(qlib::ReadKeyValue(file, "a").value_or("absent"), "1");
    EXPECT_TRUE(qlib::ReadKeyValue(file, "a", qlib::KeyMatch::kLast).unreadable());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
    EXPECT_TRUE(qlib::ReadKeyValue(file, "k").unreadable());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
    // Without its newline the long line is the end of the file, and it still fails the read.
    WriteFile(file, "a=1\n" + longLine.substr(0, longLine.size() - 1));
    EXPECT_TRUE(qlib::ReadKeyValue(file, "k").unreadable());
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
}

TEST(KeyValueReader, AnUnreadableFileIsNotAnAbsentKey) {
    TempDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        std::string file;
        int code;
    };
    // The FIFO is refused when opened, with QLIB_ERR_OPEN, instead of blocking for a writer.
    // /proc/self/mem opens but fails on read, giving QLIB_ERR_READ.
    const Case cases[] = {
        {dir.Path("missing"), QLIB_ERR_OPEN},
        {dir.path(), QLIB_ERR_OPEN},
        {fifo, QLIB_ERR_OPEN},
        {"/proc/self/mem", QLIB_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const qlib::KeyRead read = qlib::ReadKeyValue(c.file, "k");
        EXPECT_TRUE(read.unreadable());
        // optional() is empty both for an unreadable file and for an absent key, so only
        // unreadable() tells the two apart.
        EXPECT_FALSE(read.optional().has_value());
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

TEST(KeyValueReader, ValueComparisonFollowsTheCheckOperation) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "on=YES\noff=no\n");
    struct Case {
        std::string file;
        const char *key;
        bool whenAbsent;
        bool is;
    };
    // The comparison ignores case, so "YES" equals "yes". whenAbsent is the answer for an absent
    // key, but a missing file gives false even when whenAbsent is true, and the C check returns
    // the same answer as 1 or 0.
    const Case cases[] = {
        {file, "on", false, true},       {file, "off", true, false},
        {file, "absent", true, true},    {file, "absent", false, false},
        {dir.Path("missing"), "on", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(qlib::KeyValueIs(qlib::ReadKeyValue(c.file, c.key), "yes", c.whenAbsent), c.is);
        EXPECT_EQ(QLIBCFileCheckKeyValue(c.file.c_str(), c.key, "yes", c.whenAbsent ? 1 : 0), c.is ? 1 : 0);
    }
}

TEST(KeyLineMatch, ComparesTheNormalisedKeyAndCutsTheLine) {
    struct Case {
        const char *line;
        const char *key;
        int match;
    };
    // The cases show which lines name a key: whitespace and quotes around the key are stripped. A
    // line with no '=' is all key. A '#' or ';' in the first column never matches, but after a
    // space it is part of the key. Keys must match whole and with the same case. "=value" matches
    // the empty key.
    const Case cases[] = {
        {"key=value\n", "key", 1},  {"  key \t= value\n", "key", 1}, {"\"key\"=value\n", "key", 1},
        {"key\n", "key", 1},        {"#key=value\n", "#key", 0},     {";key=value\n", ";key", 0},
        {" #key=v\n", "#key", 1},   {"Key=value\n", "key", 0},       {"keys=value\n", "key", 0},
        {"=value\n", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        EXPECT_EQ(QLIBCFileLineKeyMatch(line.data(), c.key), c.match);
    }
    // On a match the line is cut in place down to the bare key, so "key = value" becomes "key".
    char line[] = "key = value";
    ASSERT_EQ(QLIBCFileLineKeyMatch(line, "key"), 1);
    EXPECT_STREQ(line, "key");
    EXPECT_EQ(QLIBCFileLineKeyMatch(nullptr, "key"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(KeyLineFormat, NeedsKeyEqualsValueAndNewlineInOrder) {
    struct Case {
        const char *format;
        int accepted;
    };
    // A format is accepted when it has %s, '=', %s and a newline in that order, with spaces or a
    // tab allowed around them. A null format stands for the default and is accepted.
    const Case cases[] = {
        {"%s=\"%s\"\n", 1}, {"%s=%s\n", 1},  {"%s= %s\n", 1}, {"%s = %s\n", 1}, {"\t%s=%s\n", 1},
        {nullptr, 1},       {"%s %s\n", 0},  {"%s=%s", 0},    {"%s\n=%s", 0},   {"=%s%s\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format != nullptr ? c.format : "(null)");
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCFileCheckFormat(c.format), c.accepted);
        // The record was reset before the call, so an accepted format must leave it at 0 and a
        // rejected one must record QLIB_ERR_WRITE_FORMAT.
        EXPECT_EQ(QLIBCErrGet(), c.accepted ? 0 : QLIB_ERR_WRITE_FORMAT);
    }
}

TEST(KeyValueCheck, ComparesIgnoringCaseAndFallsBackToTheDefault) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "on=\"YES\"\noff=no\nblank=\nlong=" + std::string(600, 'y') + "\n");
    struct Case {
        const char *key;
        int fallback;
        int result;
    };
    // The fallback is returned as given, -1 and 7 included, both for an absent key and for an
    // empty value. The 600-character "yyy…" value is read and compared, and gives 0, not the
    // fallback.
    const Case cases[] = {
        {"on", 0, 1}, {"off", 1, 0}, {"absent", -1, -1}, {"absent", 1, 1}, {"blank", 7, 7}, {"long", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(QLIBCFileCheckKeyValue(file.c_str(), c.key, "yes", c.fallback), c.result);
    }
    // A missing file gives 0 even with fallback 1, and a null key gives 0 with BAD_ARGUMENT.
    EXPECT_EQ(QLIBCFileCheckKeyValue(dir.Path("missing").c_str(), "on", "yes", 1), 0);
    EXPECT_EQ(QLIBCFileCheckKeyValue(file.c_str(), nullptr, "yes", 1), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// ---------------------------------------------------------------- writing

TEST(KeyValueWrite, ReplacesTheFirstLineKeepingItsKeyTextAndDropsRepeats) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file,
              "a=1\n"
              "  key  = old\n"
              "# key=comment\n"
              "key=2\n"
              "b=3\n"
              "\"key\"=4\n");
    // The first key line keeps its text up to and including the '=', so "  key  = old" becomes "
    // key  =" followed by the format's part after '=', which gives "  key  =\"new\"". The later
    // lines "key=2" and "\"key\"=4" are dropped, and the comment line is kept.
    EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "key", "new", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(file),
              "a=1\n"
              "  key  =\"new\"\n"
              "# key=comment\n"
              "b=3\n");
    char value[8];
    // The last match returns "new" with result 4, so no other line of the key is left.
    EXPECT_EQ(QLIBCFileGetKeyValue(file.c_str(), "key", value, sizeof(value), QLIB_KEY_LAST_MATCH), 4);
    EXPECT_STREQ(value, "new");
}

TEST(KeyValueWrite, AppendsAbsentKeysOnANewLine) {
    struct Case {
        const char *before;
        const char *after;
    };
    // A file without a final newline gets one before the appended line. Neither "#k" nor "bare"
    // counts as key k.
    const Case cases[] = {
        {"", "k=v\n"},
        {"a=1\n", "a=1\nk=v\n"},
        {"a=1", "a=1\nk=v\n"},
        {"#k=old\n", "#k=old\nk=v\n"},
        {"bare", "bare\nk=v\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        TempDir dir;
        const std::string file = dir.Path("conf");
        WriteFile(file, c.before);
        EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "k", "v", nullptr), 1);
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

// Files of several read blocks (the setter reads 64 KiB at a time and copies
// the lines between the key's in runs): the key's line is found wherever it
// lies against the blocks, a repeat in a later block is dropped, lines that
// merely hold the key's bytes and every other line are kept byte for byte.
TEST(KeyValueWrite, FilesOfManyBlocksChangeOnlyTheKeysLines) {
    constexpr size_t kBlock = size_t{64} << 10;
    // A text of at least `size` bytes of lines, the last one cut to fit.
    const auto filler = [](size_t size, int *n) {
        std::string text;
        while (text.size() < size) {
            const std::string line = "setting_" + std::to_string((*n)++) + "=\"mykeys value\"\n";
            text += line;
        }
        const size_t cut = text.size() - size;
        if (cut > 0) {
            // Replace the last line by a comment line of the length left.
            const size_t last = text.rfind('\n', text.size() - 2) + 1;
            // The number of bytes the last line may keep. A 30-byte line with cut 12 becomes an
            // 18-byte comment: "#", 16 x's and "\n".
            const size_t length = text.size() - last - cut;
            text.resize(last);
            if (length > 0) {
                // A line of one byte can hold only the newline. With length 0 the last line is
                // dropped entirely. Either way before ends exactly at keyAt.
                text += length == 1 ? std::string("\n") : "#" + std::string(length - 2, 'x') + "\n";
            }
        }
        return text;
    };
    for (const size_t keyAt : {kBlock - 5, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock - 2}) {
        for (const bool endsWithNewline : {true, false}) {
            SCOPED_TRACE("key line at " + std::to_string(keyAt) + (endsWithNewline ? "" : ", no last newline"));
            int n = 0;
            const std::string head = "mykey_other=1\n#mykey=comment\n";
            const std::string before = head + filler(keyAt - head.size(), &n);
            ASSERT_EQ(before.size(), keyAt);
            const std::string middle = filler(2 * kBlock + 7, &n);
            const std::string after = filler(kBlock / 2, &n) + "last=1" + (endsWithNewline ? "\n" : "");
            TempDir dir;
            const std::string file = dir.Path("conf");
            WriteFile(file, before + "  mykey = old\n" + middle + "mykey=repeat\n" + after);
            ASSERT_EQ(QLIBCFileSetKeyValue(file.c_str(), "mykey", "new", "%s=\"%s\"\n"), 1);
            // Apart from the rewritten key line, the file must equal before + middle + after, so
            // the repeat two blocks later is gone. The filler lines that hold "mykeys", and the
            // head lines, must be kept byte for byte.
            EXPECT_TRUE(ReadFile(file) == before + "  mykey =\"new\"\n" + middle + after) << "the file changed elsewhere";
            // A single directory entry shows that no temporary file was left behind.
            EXPECT_EQ(EntriesIn(dir.path()), 1u);
        }
    }
}

TEST(KeyValueWrite, AnAbsentKeyIsAppendedToAFileOfManyBlocks) {
    std::string text;
    // Every key starts with "setting_" but none equals it, so the key is absent and is appended
    // after about 200 KiB, several 64 KiB blocks.
    for (int i = 0; text.size() < (size_t{200} << 10); ++i) {
        text += "setting_" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    }
    for (const bool endsWithNewline : {true, false}) {
        const std::string before = endsWithNewline ? text : text + "last=1";
        TempDir dir;
        const std::string file = dir.Path("conf");
        WriteFile(file, before);
        ASSERT_EQ(QLIBCFileSetKeyValue(file.c_str(), "setting_", "v", nullptr), 1);
        EXPECT_TRUE(ReadFile(file) == before + (endsWithNewline ? "" : "\n") + "setting_=v\n");
    }
}

// A line past the line reader's bound fails the set, as it fails every
// reader of the file, and leaves the file as it was.
TEST(KeyValueWrite, ALineLongerThanTheBoundFailsTheSet) {
    const std::string longLine = "long=\"" + std::string(qlib::LineReader::kLineMax, 'x') + "\"\n";
    for (const std::string &before : {"a=1\n" + longLine + "k=1\n", "a=1\n" + longLine.substr(0, longLine.size() - 1)}) {
        TempDir dir;
        const std::string file = dir.Path("conf");
        WriteFile(file, before);
        // A set that meets the long line fails with QLIB_ERR_WRITE, while a read fails with
        // QLIB_ERR_READ. The file stays byte-identical and no temporary file is left.
        EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "k", "v", nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_WRITE);
        EXPECT_TRUE(ReadFile(file) == before);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(KeyValueWrite, ValueLessLineOfTheKeyGetsTheValue) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "k\nk=\nother=1\n");
    // "k" alone and "k=" both count as lines of key k. The first becomes "k=v" and the second is
    // dropped.
    EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "k", "v", nullptr), 1);
    EXPECT_EQ(ReadFile(file), "k=v\nother=1\n");
}

TEST(KeyValueWrite, CreatesAMissingFileWithOneLine) {
    TempDir dir;
    const std::string file = dir.Path("new.conf");
    EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "k", "v", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(file), "k=\"v\"\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(KeyValueWrite, RejectsBadArguments) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    EXPECT_EQ(QLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), nullptr, "v", nullptr), -1);
    EXPECT_EQ(QLIBCFileSetKeyValue(file.c_str(), "k", nullptr, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // The failed calls with a null key or value did not create the file. A missing parent
    // directory fails at open.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(QLIBCFileSetKeyValue(dir.Path("no/such/dir/conf").c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

TEST(KeyValueRemove, DropsEveryMatchingLine) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "k=1\n#k=comment\nother=2\n k = 3\nk\nkk=4");
    // The 3 removed lines are "k=1", " k = 3" and "k". "#k=comment" and "kk=4" stay, and the last
    // line keeps having no newline.
    EXPECT_EQ(QLIBCFileRemoveKey(file.c_str(), "k"), 3);
    EXPECT_EQ(ReadFile(file), "#k=comment\nother=2\nkk=4");
}

TEST(KeyValueRemove, AbsentKeyLeavesTheFileAlone) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "a=1\n");
    const ino_t before = InodeOf(file);
    EXPECT_EQ(QLIBCFileRemoveKey(file.c_str(), "k"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    // An absent key returns 0 with NOT_FOUND and the same inode, so the file was not rewritten at
    // all.
    EXPECT_EQ(InodeOf(file), before);
    EXPECT_EQ(ReadFile(file), "a=1\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(KeyValueRemove, MissingFileFailsWithoutAnErrorRecord) {
    TempDir dir;
    // The marker shows that a missing file makes RemoveKey fail without touching the record. A
    // null file still records BAD_ARGUMENT.
    QLIBCErrSet(0x1234, "marker", 7);
    EXPECT_EQ(QLIBCFileRemoveKey(dir.Path("missing").c_str(), "k"), -1);
    EXPECT_EQ(QLIBCErrGet(), 0x1234);
    EXPECT_STREQ(QLIBCErrGetFile(), "marker");
    EXPECT_EQ(QLIBCFileRemoveKey(nullptr, "k"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// ---------------------------------------------------------------- batches

TEST(KeyValueBatch, ReadsEveryKeyLine) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "# c=1\n;d=2\na = \"1\"\nb=x=y\nempty=\n\nbare\n  =nokey\n #e=5\na=again\n");
    Hash hash({{"kept", "yes"}});
    // The 4 lines taken are a, b, #e and the second a. Comments, "empty=", "bare" and "  =nokey"
    // are skipped, and b splits at its first '='. The hash keeps its earlier "kept" entry and ends
    // with a = "again".
    EXPECT_EQ(QLIBCFileGetKeys(file.c_str(), nullptr, hash.address(), "="), 4);
    EXPECT_EQ(hash.Get("a"), "again");
    EXPECT_EQ(hash.Get("b"), "x=y");
    EXPECT_EQ(hash.Get("#e"), "5");
    EXPECT_EQ(hash.Get("kept"), "yes");
    EXPECT_EQ(hash.Get("empty"), "<absent>");
    EXPECT_EQ(hash.Get("c"), "<absent>");
}

TEST(KeyValueBatch, ReadsOnlyTheWantedKeysOnce) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "a=1\nb=2\nc=3\na=4\nd=5\n");
    QLIBSZLIST *wanted = QLIBCSzListAlloc(512);
    ASSERT_NE(wanted, nullptr);
    QLIBCSzListPush(&wanted, "a");
    QLIBCSzListPush(&wanted, "d");
    QLIBCSzListPush(&wanted, "z");
    Hash hash({});
    // "a" takes its first value, 1, and the later a=4 is ignored. "z" is not in the file, so it is
    // not counted: the result is 2.
    EXPECT_EQ(QLIBCFileGetKeys(file.c_str(), wanted, hash.address(), "="), 2);
    EXPECT_EQ(hash.Get("a"), "1");
    EXPECT_EQ(hash.Get("d"), "5");
    EXPECT_EQ(hash.Get("b"), "<absent>");
    EXPECT_EQ(wanted->nItem, 3);  // the caller's list is not consumed
    QLIBCSzListFree(wanted);
    EXPECT_EQ(QLIBCFileGetKeys(dir.Path("missing").c_str(), nullptr, hash.address(), "="), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(QLIBCFileGetKeys(file.c_str(), nullptr, nullptr, "="), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(KeyValueBatch, GetPairKeepsEmptyValuesAndSkipsKeylessLines) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file, "#c=1\n a = \"x\" \nempty=\nbare\n=v\n #h=2\na=last");
    Hash hash({});
    // The result 3 matches the distinct keys a, empty and #h. Unlike GetKeys, this call keeps the
    // empty value. A repeated key ends with its last value.
    EXPECT_EQ(QLIBCFileGetPair(file.c_str(), hash.address()), 3);
    EXPECT_EQ(hash.Get("a"), "last");
    EXPECT_EQ(hash.Get("empty"), "");
    EXPECT_EQ(hash.Get("#h"), "2");
    EXPECT_EQ(QLIBCFileGetPair(dir.Path("missing").c_str(), hash.address()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

TEST(KeyValueBatch, SetsRemovesAndAppendsInOneRewrite) {
    TempDir dir;
    const std::string file = dir.Path("conf");
    WriteFile(file,
              "# header\n"
              " keep = 1\n"
              " set1 = old\n"
              "gone=1\n"
              "  # set2=comment\n"
              "gone = 2\n"
              "set2=\"old\"\n"
              "last=no newline");
    // The empty key is not applied, and it stays in the set hash afterwards.
    Hash set({{"set1", "a"}, {"set2", "b"}, {"new1", "c"}, {"new2", "d"}, {"", "skipped"}});
    Hash remove({{"gone", ""}, {"never", ""}});
    // The set keys are enumerated before the call because the call takes applied keys out of the
    // hash. The new keys are appended in the hash's enumeration order.
    const std::vector<std::string> slot_order = set.Keys();
    std::string appended;
    for (const std::string &key : slot_order) {
        if (key == "new1" || key == "new2") {
            appended += key + "=\"" + set.Get(key.c_str()) + "\"\n";
        }
    }
    // 6 = set1, set2, new1, new2 and the two "gone" lines. A set line is written wholly by the
    // format, so " set1 = old" becomes "set1=\"a\"". The last line gains a newline before the
    // appended keys.
    EXPECT_EQ(QLIBCFileSetKeys(file.c_str(), set.get(), remove.get(), "%s=\"%s\"\n"), 6);
    EXPECT_EQ(ReadFile(file),
              "# header\n"
              " keep = 1\n"
              "set1=\"a\"\n"
              "  # set2=comment\n"
              "set2=\"b\"\n"
              "last=no newline\n" +
                  appended);
    // Applied keys are taken out of both hashes.
    EXPECT_EQ(set.Keys(), std::vector<std::string>{""});
    EXPECT_EQ(remove.Keys(), std::vector<std::string>{"never"});
}

TEST(KeyValueBatch, CreatesAMissingFile) {
    TempDir dir;
    const std::string file = dir.Path("new.conf");
    Hash set({{"k", "v"}});
    EXPECT_EQ(QLIBCFileSetKeys(file.c_str(), set.get(), nullptr, nullptr), 1);
    EXPECT_EQ(ReadFile(file), "k=v\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // A file this call creates gets mode 0644 and belongs to the calling user.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, getuid());
    // A call with neither a set hash nor a remove hash is refused as a bad argument.
    EXPECT_EQ(QLIBCFileSetKeys(file.c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// Sets and removes in one rewrite leave what the same sets and removes, one
// call after the other, leave, in any line format.
TEST(KeyValueBatch, SetKeyValuesEndsAsItsOperationsOneByOne) {
    constexpr const char *kStart = "; php\n  dup = 1\nkeep= k\ndup= 2\ngone= x\nlast= no newline";
    constexpr const char *kFormat = "%s= %s\n";
    const std::vector<qlib::KeyChange> changes = {
        {"dup", "3", false, false},   {"gone", "", true, true},   {"new", "n", false, false},
        {"keep", "again", false, true}, {"absent", "", true, true}, {"last", "yes", false, false},
    };
    TempDir dir;
    const std::string oneByOne = dir.Path("one.ini");
    ASSERT_TRUE(WriteFile(oneByOne, kStart));
    for (const qlib::KeyChange &change : changes) {
        // A change with remove or dropOld first deletes the key's lines, and any change that is
        // not a remove then sets the value. keep is dropped and then appended, so it moves to the
        // end.
        if (change.remove || change.dropOld) {
            ASSERT_GE(QLIBCFileRemoveKey(oneByOne.c_str(), change.key.c_str()), 0) << change.key;
        }
        if (!change.remove) {
            ASSERT_EQ(QLIBCFileSetKeyValue(oneByOne.c_str(), change.key.c_str(), change.value.c_str(), kFormat), 1)
                << change.key;
        }
    }
    const std::string batched = dir.Path("batched.ini");
    ASSERT_TRUE(WriteFile(batched, kStart));
    const ino_t before = InodeOf(batched);
    EXPECT_EQ(qlib::SetKeyValues(batched, changes, kFormat), 7);
    // A batch that changes the file writes a new file in its place, so the inode changes.
    EXPECT_NE(InodeOf(batched), before);
    EXPECT_EQ(ReadFile(batched), ReadFile(oneByOne));
    EXPECT_EQ(ReadFile(batched), "; php\n  dup = 3\nlast= yes\nnew= n\nkeep= again\n");
    // Nothing to change: the file is left as it is.
    const ino_t now = InodeOf(batched);
    // A batch with nothing to change returns 0 with NOT_FOUND, and the unchanged inode shows the
    // file was not rewritten.
    EXPECT_EQ(qlib::SetKeyValues(batched, {{"absent", "", true, true}}, kFormat), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(InodeOf(batched), now);
}

// ---------------------------------------------------- safety of every rewriter

// Each file rewriter, applied to a file that holds the key "k" in section
// "sec", with its success result.
struct Rewriter {
    const char *name;
    std::function<int(const std::string &)> run;
    int success;
    int directory_code = QLIB_ERR_OPEN;  // recorded when the target is a directory
};

// kOriginal is far longer than 8 bytes, so any rewrite under the 8-byte size limit below must fail
// while writing.
constexpr const char *kOriginal = "[sec]\n\tk=v\n# a long enough original to exceed small file size limits\n";

std::vector<Rewriter> AllRewriters() {
    // The results that count as success differ: SetKeys and SetKeyValues return 2 for their two
    // keys, and SetSectionValue returns 0. RemoveKey's directory_code is 0 because it fails on a
    // file it cannot open without writing a record.
    return {
        {"SetKeyValue", [](const std::string &f) { return QLIBCFileSetKeyValue(f.c_str(), "k", "new", nullptr); }, 1},
        // A file it cannot open makes the remover fail without a record.
        {"RemoveKey", [](const std::string &f) { return QLIBCFileRemoveKey(f.c_str(), "k"); }, 1, 0},
        {"SetKeys",
         [](const std::string &f) {
             Hash set({{"k", "new"}, {"added", "1"}});
             return QLIBCFileSetKeys(f.c_str(), set.get(), nullptr, nullptr);
         },
         2},
        {"SetKeyValues",
         [](const std::string &f) {
             return qlib::SetKeyValues(f, {{"k", "new", false, false}, {"added", "1", false, false}}, nullptr);
         },
         2},
        {"AddSection",
         [](const std::string &f) {
             Hash entries({{"x", "1"}});
             return QLIBCFileAddSection(f.c_str(), "other", entries.get(), "\t%s=%s\n");
         },
         1},
        {"SetSection",
         [](const std::string &f) {
             Hash entries({{"x", "1"}});
             return QLIBCFileSetSection(f.c_str(), "sec", nullptr, entries.get(), "\t%s=%s\n");
         },
         1},
        {"RemoveSection", [](const std::string &f) { return QLIBCFileRemoveSection(f.c_str(), "sec"); }, 1},
        {"SetSectionValue",
         [](const std::string &f) { return QLIBCFileSetSectionValue(f.c_str(), "sec", "k", "new", "\t%s=%s\n"); },
         0},
    };
}

// Runs `run` on `file` in a child process after `prepare`. Returns the error
// code recorded by a failed call, or -1 when the call succeeded.
int FailureCodeInChild(const std::function<void()> &prepare, const Rewriter &rewriter, const std::string &file) {
    const pid_t pid = fork();
    if (pid == 0) {
        prepare();
        const int result = rewriter.run(file);
        // The exit status carries bits 8 to 15 of the recorded code, so a code of 0x0300 leaves as
        // 3. 0xFF marks a call that did not return -1.
        _exit(result == -1 ? (QLIBCErrGet() >> 8) & 0xFF : 0xFF);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -2;
    }
    // The code is shifted back, so 3 returns as 0x0300. -2 means the child could not be waited for
    // or did not exit normally.
    return WEXITSTATUS(status) == 0xFF ? -1 : WEXITSTATUS(status) << 8;
}

TEST(FileRewriters, KeepOwnerGroupAndMode) {
    const bool root = geteuid() == 0;
    for (const Rewriter &rewriter : AllRewriters()) {
        SCOPED_TRACE(rewriter.name);
        TempDir dir;
        const std::string file = dir.Path("conf");
        WriteFile(file, kOriginal);
        ASSERT_EQ(chmod(file.c_str(), 0640), 0);
        if (root) {
            // The ids can be changed only by root; without root only the mode is checked.
            ASSERT_EQ(chown(file.c_str(), 4321, 4322), 0);
        }
        EXPECT_EQ(rewriter.run(file), rewriter.success);
        // The content changing proves that the rewrite really happened before its owner, mode and
        // leftovers are checked.
        EXPECT_NE(ReadFile(file), kOriginal);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(FileRewriters, ReadOnlyDirectoryLeavesTheFileIntact) {
    const bool root = geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    for (const Rewriter &rewriter : AllRewriters()) {
        SCOPED_TRACE(rewriter.name);
        TempDir dir;
        const std::string locked = dir.Path("locked");
        const std::string file = locked + "/conf";
        WriteFile(file, kOriginal);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        // A directory with mode 0555 blocks creating a temporary file beside the target, so every
        // rewriter must fail at open and leave the file intact.
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
        // Root ignores directory permissions: the call runs as nobody then.
        const auto drop_privileges = [root] {
            if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
                _exit(0xFE);
            }
        };
        EXPECT_EQ(FailureCodeInChild(drop_privileges, rewriter, file), QLIB_ERR_OPEN);
        EXPECT_EQ(ReadFile(file), kOriginal);
        EXPECT_EQ(EntriesIn(locked), 1u);
        // Write permission is given back so that TempDir can delete the directory.
        chmod(locked.c_str(), 0755);
    }
}

TEST(FileRewriters, FailedWriteLeavesTheFileIntact) {
    for (const Rewriter &rewriter : AllRewriters()) {
        SCOPED_TRACE(rewriter.name);
        TempDir dir;
        const std::string file = dir.Path("conf");
        WriteFile(file, kOriginal);
        // No file of this process may grow past 8 bytes.
        const auto limit_file_size = [] {
            // With SIGXFSZ ignored, a write past the limit fails with an error that the rewriter
            // must record as QLIB_ERR_WRITE, instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit is lowered, to 8 bytes, which kOriginal already exceeds.
            limit.rlim_cur = 8;
            setrlimit(RLIMIT_FSIZE, &limit);
        };
        EXPECT_EQ(FailureCodeInChild(limit_file_size, rewriter, file), QLIB_ERR_WRITE);
        EXPECT_EQ(ReadFile(file), kOriginal);
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(FileRewriters, RefuseADirectoryTarget) {
    for (const Rewriter &rewriter : AllRewriters()) {
        SCOPED_TRACE(rewriter.name);
        TempDir dir;
        const std::string target = dir.Path("conf");
        // The target is a directory that is not empty. Each rewriter must fail with its own
        // directory_code and leave the directory and the parent's single entry as they were.
        std::filesystem::create_directories(target + "/inside");
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(rewriter.run(target), -1);
        EXPECT_EQ(QLIBCErrGet(), rewriter.directory_code);
        EXPECT_TRUE(std::filesystem::is_directory(target + "/inside"));
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

}  // namespace
