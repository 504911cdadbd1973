/*
 * Exercises the line-oriented text file functions: pattern matching on one line, fetching one
 * matching line into a caller buffer, rewriting a file by adding, setting or removing lines or
 * replacing substrings, and reading every line into a string list. Each test writes its input into
 * a fresh TempDir, calls one function, then checks the return value, the code from QLIBCErrGet,
 * the file's bytes, and usually that the directory still holds only the target, so no temporary
 * file is left behind. The error code is shared state, so several tests clear it with QLIBCErrSet
 * first. That way a stale code cannot pass for the one under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qlib/base/line_edits.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "core/file/file_test_support.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

using file_test::EntriesIn;
using file_test::InodeOf;

// Copies each item, in order, into a vector so whole lists compare with EXPECT_EQ; a null list
// yields an empty vector because the loop condition checks the pointer before nItem.
std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

// ---- Matching --------------------------------------------------------------

struct MatchCase {
    const char *line;
    const char *pattern;
    int flags;
    // 1 when the line should match, 0 otherwise.
    int expected;
};

TEST(LineMatch, FollowsTheFlags) {
    // The cases show the rules: without flags the pattern may sit anywhere; SUFFIX ignores a
    // trailing newline and looks only up to the first one, so "end" matches in "key = end\ntail"
    // but "tail" does not; lines starting with '#' or ';' never match, though " # root" with a
    // leading space does; NOCASE folds UTF-8 letters such as the two-byte a-umlaut.
    const MatchCase cases[] = {
        {"root:x:0:0", "root:", QLIB_LINE_PREFIX, 1},
        {"xroot:x:0:0", "root:", QLIB_LINE_PREFIX, 0},
        {"xroot:x:0:0", "root:", 0, 1},
        {"abc", "abd", 0, 0},
        {"key = end\n", "end", QLIB_LINE_SUFFIX, 1},
        {"key = end", "end", QLIB_LINE_SUFFIX, 1},
        {"end = key\n", "end", QLIB_LINE_SUFFIX, 0},
        {"key = end\ntail", "end", QLIB_LINE_SUFFIX, 1},
        {"key = end\ntail", "tail", QLIB_LINE_SUFFIX, 0},
        // The prefix test comes first.
        {"ab", "a", QLIB_LINE_PREFIX | QLIB_LINE_SUFFIX, 1},
        {"# root:x", "root", 0, 0},
        {"; root", "root", 0, 0},
        {" # root", "root", 0, 1},
        {"Root:x:0", "ROOT:", QLIB_LINE_PREFIX, 0},
        {"Root:x:0", "ROOT:", QLIB_LINE_PREFIX | QLIB_LINE_NOCASE, 1},
        {"gruppe:\xc3\xa4rger", "\xc3\x84RGER", QLIB_LINE_SUFFIX | QLIB_LINE_NOCASE, 1},
        // Text that is not UTF-8 never matches without regard to case.
        {"\377abc", "abc", 0, 1},
        {"\377abc", "abc", QLIB_LINE_NOCASE, 0},
        {"abc", "\xff", QLIB_LINE_NOCASE, 0},
    };
    for (const MatchCase &c : cases) {
        // The streamed context names the failing case, since all cases share this one assertion.
        EXPECT_EQ(QLIBCFileLineMatch(c.line, c.pattern, c.flags), c.expected)
            << "line [" << c.line << "] pattern [" << c.pattern << "] flags " << c.flags;
    }
}

TEST(LineMatch, RejectsBadArguments) {
    const MatchCase cases[] = {{nullptr, "a", 0, 0}, {"a", nullptr, 0, 0}, {"a", "a", -1, 0}};
    for (const MatchCase &c : cases) {
        // Cleared first so the BAD_ARGUMENT check cannot pass on a code left by an earlier call; a
        // flags value of -1 counts as invalid like the null pointers.
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCFileLineMatch(c.line, c.pattern, c.flags), 0);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
}

// ---- Reading one line ------------------------------------------------------

const std::string kPasswd =
    "#root:comment\n"
    "xroot:x:1:1::/:/bin/sh\n"
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100::/share/homes/admin:/bin/sh\n"
    "guest:x:65534:65534:guest:/tmp:/bin/sh";

// The matched line has 29 characters, so the result is 30, its length plus the terminator; the
// newline is not copied, and neither "#root:comment" nor "xroot:..." starts with "root:".
TEST(GetLine, FindsRootByPrefixAndReturnsLengthPlusOne) {
    TempDir dir;
    WriteFile(dir.Path("passwd"), kPasswd);
    char buf[256];
    const std::string root = "root:x:0:0:root:/root:/bin/sh";
    EXPECT_EQ(QLIBCFileGetLine(dir.Path("passwd").c_str(), "root:", buf, sizeof(buf), QLIB_LINE_PREFIX),
              static_cast<int>(root.size() + 1));
    EXPECT_EQ(buf, root);
}

// With no flags the first line containing "/bin/sh" is the xroot line; LAST takes the guest line,
// which ends the file without a newline.
TEST(GetLine, TakesFirstOrLastMatch) {
    TempDir dir;
    WriteFile(dir.Path("passwd"), kPasswd);
    char buf[256];
    ASSERT_GT(QLIBCFileGetLine(dir.Path("passwd").c_str(), "/bin/sh", buf, sizeof(buf), 0), 0);
    EXPECT_STREQ(buf, "xroot:x:1:1::/:/bin/sh");
    ASSERT_GT(QLIBCFileGetLine(dir.Path("passwd").c_str(), "/bin/sh", buf, sizeof(buf), QLIB_LINE_LAST), 0);
    EXPECT_STREQ(buf, "guest:x:65534:65534:guest:/tmp:/bin/sh");
}

TEST(GetLine, SuffixMatchesLastLineWithoutNewline) {
    TempDir dir;
    WriteFile(dir.Path("passwd"), kPasswd);
    char buf[256];
    ASSERT_GT(QLIBCFileGetLine(dir.Path("passwd").c_str(), "/tmp:/bin/sh", buf, sizeof(buf), QLIB_LINE_SUFFIX), 0);
    EXPECT_STREQ(buf, "guest:x:65534:65534:guest:/tmp:/bin/sh");
}

// A 10-character line needs 11 bytes: cb 10 fails with BUFFER_TOO_SMALL, while cb 11 succeeds and
// returns 11.
TEST(GetLine, BufferMustHoldTheLineAndItsTerminator) {
    TempDir dir;
    WriteFile(dir.Path("f"), "0123456789\n");
    char buf[11];
    EXPECT_EQ(QLIBCFileGetLine(dir.Path("f").c_str(), "0", buf, 10, QLIB_LINE_PREFIX), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(QLIBCFileGetLine(dir.Path("f").c_str(), "0", buf, 11, QLIB_LINE_PREFIX), 11);
    EXPECT_STREQ(buf, "0123456789");
}

// Only the comment line contains "comment", and comment lines never match; filling the buffer with
// 'x' first proves a miss zeroes all 16 bytes, not just the first.
TEST(GetLine, NoMatchClearsTheBufferAndReportsNotFound) {
    TempDir dir;
    WriteFile(dir.Path("passwd"), kPasswd);
    char buf[16];
    std::memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(QLIBCFileGetLine(dir.Path("passwd").c_str(), "comment", buf, sizeof(buf), 0), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '\0'));
}

// A directory path fails as OPEN like a missing file, while a zero buffer size or negative flags
// count as BAD_ARGUMENT.
TEST(GetLine, ReportsUnreadableFilesAndBadArguments) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\n");
    const std::string file = dir.Path("f");
    char buf[16];
    struct Case {
        const char *file;
        const char *pattern;
        char *buf;
        // Buffer size in bytes handed to the call.
        int cb;
        int flags;
        int code;
    };
    const std::string missing = dir.Path("missing");
    const Case cases[] = {
        {missing.c_str(), "a", buf, 16, 0, QLIB_ERR_OPEN},
        {dir.path().c_str(), "a", buf, 16, 0, QLIB_ERR_OPEN},
        {nullptr, "a", buf, 16, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), nullptr, buf, 16, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), "a", nullptr, 16, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), "a", buf, 0, 0, QLIB_ERR_BAD_ARGUMENT},
        {file.c_str(), "a", buf, 16, -1, QLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCFileGetLine(c.file, c.pattern, c.buf, c.cb, c.flags), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
}

// The absolute path "/etc/passwd" is looked up beneath the directory named by UPDATER_ROOT, so the
// fixture file is read and the host's file is not.
TEST(GetLine, ResolvesPathsOnASimulatedAppliance) {
    TempDir dir;
    WriteFile(dir.Path("etc/passwd"), kPasswd);
    ScopedEnv root("UPDATER_ROOT", dir.path());
    char buf[256];
    EXPECT_GT(QLIBCFileGetLine("/etc/passwd", "admin:", buf, sizeof(buf), QLIB_LINE_PREFIX), 0);
    EXPECT_STREQ(buf, "admin:x:1024:100::/share/homes/admin:/bin/sh");
}

// ---- Rewriting -------------------------------------------------------------

struct AddCase {
    const char *before;
    const char *pattern;
    int flags;
    const char *after;
};

// By default NEW goes before the first match; AFTER places it after, LAST picks the last match,
// and a null pattern means the start or end of the file. A missing final newline is added before
// appending, and an empty file becomes "NEW\n". A single entry afterwards shows no temporary file
// is left.
TEST(AddLine, PlacesTheLine) {
    const AddCase cases[] = {
        {"a\nb\nc\n", "b", 0, "a\nNEW\nb\nc\n"},
        {"a\nb\nc\n", "b", QLIB_LINE_AFTER, "a\nb\nNEW\nc\n"},
        {"a\nb\nc\n", "c", QLIB_LINE_AFTER, "a\nb\nc\nNEW\n"},
        {"a\nc", "c", QLIB_LINE_AFTER, "a\nc\nNEW\n"},
        {"x1\nx2\nx3\n", "x", QLIB_LINE_LAST, "x1\nx2\nNEW\nx3\n"},
        {"x1\nx2\nx3\n", "x", QLIB_LINE_LAST | QLIB_LINE_AFTER, "x1\nx2\nx3\nNEW\n"},
        {"a\nb\n", nullptr, 0, "NEW\na\nb\n"},
        {"a\nb\n", nullptr, QLIB_LINE_AFTER, "a\nb\nNEW\n"},
        {"a\nb", nullptr, QLIB_LINE_AFTER, "a\nb\nNEW\n"},
        {"", nullptr, 0, "NEW\n"},
        {"", nullptr, QLIB_LINE_AFTER, "NEW\n"},
    };
    for (const AddCase &c : cases) {
        TempDir dir;
        WriteFile(dir.Path("f"), c.before);
        EXPECT_EQ(QLIBCFileAddLine(dir.Path("f").c_str(), c.pattern, "NEW", c.flags), 1);
        EXPECT_EQ(ReadFile(dir.Path("f")), c.after) << "[" << c.before << "] flags " << c.flags;
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

// A pattern that matches no line returns 0 with NOT_FOUND and leaves the content and the directory
// unchanged.
TEST(AddLine, UnmatchedPatternLeavesTheFileAlone) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\nb\n");
    EXPECT_EQ(QLIBCFileAddLine(dir.Path("f").c_str(), "zz", "NEW", 0), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(dir.Path("f")), "a\nb\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A missing file is created holding just the new line, even though its pattern cannot match.
TEST(AddLine, CreatesAMissingFileWithTheLineAlone) {
    TempDir dir;
    EXPECT_EQ(QLIBCFileAddLine(dir.Path("f").c_str(), "pattern", "NEW", QLIB_LINE_AFTER), 1);
    EXPECT_EQ(ReadFile(dir.Path("f")), "NEW\n");
}

// The rewritten file must keep 0600 rather than take a default mode.
TEST(AddLine, KeepsTheFilesMode) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\n");
    chmod(dir.Path("f").c_str(), 0600);
    ASSERT_EQ(QLIBCFileAddLine(dir.Path("f").c_str(), "a", "NEW", 0), 1);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

struct SetCase {
    const char *before;
    const char *pattern;
    const char *new_line;
    int flags;
    const char *after;
};

// The first match is replaced, or the last with LAST, and a null new line deletes it. The whole
// line is replaced, not just the pattern text, as the open_basedir case shows. A missing final
// newline is supplied, and "#b" is skipped as a comment line.
TEST(SetLine, ReplacesOrDeletesOneLine) {
    const SetCase cases[] = {
        {"a\nb\nc\n", "b", "B", 0, "a\nB\nc\n"},
        {"b1\nb2\nb3\n", "b", "B", 0, "B\nb2\nb3\n"},
        {"b1\nb2\nb3\n", "b", "B", QLIB_LINE_LAST, "b1\nb2\nB\n"},
        {"b1\nb2\n", "b", nullptr, 0, "b2\n"},
        {"a\nb", "b", "B", 0, "a\nB\n"},
        {"#b\nb\n", "b", "B", 0, "#b\nB\n"},
        {"open_basedir = /x:display_errors\n", "open_basedir", "open_basedir = ", 0, "open_basedir = \n"},
    };
    for (const SetCase &c : cases) {
        TempDir dir;
        WriteFile(dir.Path("f"), c.before);
        EXPECT_EQ(QLIBCFileSetLine(dir.Path("f").c_str(), c.pattern, c.new_line, c.flags), 1);
        EXPECT_EQ(ReadFile(dir.Path("f")), c.after) << "[" << c.before << "]";
        EXPECT_EQ(EntriesIn(dir.path()), 1u);
    }
}

TEST(SetLine, UnmatchedPatternLeavesTheFileAlone) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\nb\n");
    EXPECT_EQ(QLIBCFileSetLine(dir.Path("f").c_str(), "zz", "Z", 0), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(dir.Path("f")), "a\nb\n");
}

// With a new line, a missing file is created holding it; with a null line (deletion), an empty
// regular file is still created.
TEST(SetLine, CreatesAMissingFile) {
    TempDir dir;
    EXPECT_EQ(QLIBCFileSetLine(dir.Path("f").c_str(), "b", "B", 0), 1);
    EXPECT_EQ(ReadFile(dir.Path("f")), "B\n");
    EXPECT_EQ(QLIBCFileSetLine(dir.Path("g").c_str(), "b", nullptr, 0), 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.Path("g")));
    EXPECT_EQ(ReadFile(dir.Path("g")), "");
}

// Only lines equal to "x" count: the first, the fourth and the unterminated last one, which makes
// 3; "xx" and " x" stay, and the result ends with "y\n".
TEST(RemoveLine, RemovesEveryEqualLine) {
    TempDir dir;
    WriteFile(dir.Path("f"), "x\nxx\n x\nx\ny\nx");
    EXPECT_EQ(QLIBCFileRemoveLine(dir.Path("f").c_str(), "x"), 3);
    EXPECT_EQ(ReadFile(dir.Path("f")), "xx\n x\ny\n");
}

TEST(RemoveLine, AbsentLineLeavesTheFileAlone) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\nb\n");
    EXPECT_EQ(QLIBCFileRemoveLine(dir.Path("f").c_str(), "c"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(dir.Path("f")), "a\nb\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// The marker code is set first to show that a missing file returns -1 yet leaves the earlier error
// code in place.
TEST(RemoveLine, UnreadableFileFailsWithoutErrorCode) {
    TempDir dir;
    QLIBCErrSet(0x1234, "marker", 7);
    EXPECT_EQ(QLIBCFileRemoveLine(dir.Path("missing").c_str(), "a"), -1);
    EXPECT_EQ(QLIBCErrGet(), 0x1234);
}

struct ReplaceCase {
    const char *before;
    const char *old_text;
    const char *new_text;
    // Expected return value, the number of replacements made.
    int count;
    const char *after;
};

// Matches are taken left to right without overlap, and inserted text is not scanned again: "aaaa"
// with "aa"->"a" makes 2 replacements giving "aa", and "aa\n" with "a"->"aa" makes 2 giving
// "aaaa\n". An empty new text deletes.
TEST(ReplaceSubStr, ReplacesEveryOccurrenceWithoutOverlap) {
    const ReplaceCase cases[] = {
        {"aaa\n", "a", "b", 3, "bbb\n"},
        {"abab\nxab\nno\n", "ab", "a", 3, "aa\nxa\nno\n"},
        {"aaaa", "aa", "a", 2, "aa"},
        {"aa\n", "a", "aa", 2, "aaaa\n"},
        {"path=/share/HDA_DATA/x\n", "/share/HDA_DATA", "", 1, "path=/x\n"},
    };
    for (const ReplaceCase &c : cases) {
        TempDir dir;
        WriteFile(dir.Path("f"), c.before);
        EXPECT_EQ(QLIBCFileReplaceSubStr(dir.Path("f").c_str(), c.old_text, c.new_text), c.count);
        EXPECT_EQ(ReadFile(dir.Path("f")), c.after) << "[" << c.before << "]";
    }
}

TEST(ReplaceSubStr, AbsentTextLeavesTheFileAlone) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\nb\n");
    EXPECT_EQ(QLIBCFileReplaceSubStr(dir.Path("f").c_str(), "c", "d"), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ReadFile(dir.Path("f")), "a\nb\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
    // An empty old text is refused with -1 and BAD_ARGUMENT rather than treated as matching
    // everywhere.
    EXPECT_EQ(QLIBCFileReplaceSubStr(dir.Path("f").c_str(), "", "d"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// Many replacements in one rewrite end as the one-replacement calls one
// after the other leave the file (a later replacement sees what an earlier
// one wrote); the file is written once, and not at all when nothing applies.
TEST(ReplaceSubStr, ManyReplacementsInOneRewriteEndAsOneByOne) {
    // Chained pairs: "new_b" occurs in the input and is also produced by the first pair, so order
    // matters; "absent" never applies.
    const std::vector<qlib::TextReplacement> replacements = {
        {"old_a", "new_b"}, {"new_b", "final"}, {"absent", "x"}, {"aa", "a"}};
    const std::string text = "x old_a y old_a\n# old_a\naaaa\nnew_b\nlast old_a";
    TempDir dir;
    WriteFile(dir.Path("single"), text);
    int count = 0;
    for (const qlib::TextReplacement &replacement : replacements) {
        // std::max turns a -1 failure into 0, so count sums only the replacements that were made.
        count += std::max(QLIBCFileReplaceSubStr(dir.Path("single").c_str(), replacement.from.c_str(),
                                                 replacement.to.c_str()),
                          0);
    }
    WriteFile(dir.Path("batch"), text);
    // Counts renames onto "batch" in the directory; exactly one proves all pairs land in a single
    // rewrite.
    test_support::RenameCounter renames(dir.path(), "batch");
    ASSERT_TRUE(renames.watching());
    // The batch returns the same total as the one-by-one calls.
    EXPECT_EQ(qlib::ReplaceInLineFile(dir.Path("batch"), replacements), count);
    EXPECT_EQ(renames.Renames(), 1);
    EXPECT_EQ(ReadFile(dir.Path("batch")), ReadFile(dir.Path("single")));

    // An unchanged inode afterwards shows the file was not replaced.
    const ino_t before = InodeOf(dir.Path("batch"));
    EXPECT_EQ(qlib::ReplaceInLineFile(dir.Path("batch"), {{"absent", "x"}, {"other", "y"}}), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(InodeOf(dir.Path("batch")), before);
    // The pair {"a","b"} would apply, yet the empty "from" rejects the whole batch before any
    // write, so the inode stays the same.
    EXPECT_EQ(qlib::ReplaceInLineFile(dir.Path("batch"), {{"a", "b"}, {"", "y"}}), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(InodeOf(dir.Path("batch")), before);
}

// Every rewriting operation, with arguments that would change "line\n".
struct Rewriter {
    const char *name;
    std::function<int(const char *file)> run;
};

// Shared by the three LineRewrite tests so every rewriting function faces the same failure
// conditions.
const Rewriter kRewriters[] = {
    {"AddLine before", [](const char *f) { return QLIBCFileAddLine(f, "line", "new", 0); }},
    {"AddLine first", [](const char *f) { return QLIBCFileAddLine(f, nullptr, "new", 0); }},
    {"SetLine", [](const char *f) { return QLIBCFileSetLine(f, "line", "new", 0); }},
    {"RemoveLine", [](const char *f) { return QLIBCFileRemoveLine(f, "line"); }},
    {"ReplaceSubStr", [](const char *f) { return QLIBCFileReplaceSubStr(f, "line", "new"); }},
};

TEST(LineRewrite, FailedRewriteLeavesTheTargetByteIdentical) {
    TempDir dir;
    // The temporary file's name, seven characters longer, exceeds the file
    // system's limit, so the rewrite cannot start.
    const std::string target = dir.Path(std::string(250, 'n'));
    // The embedded NUL, 0xff and CR bytes make the byte-identical check meaningful; sizeof(raw) -
    // 1 drops only the array's own terminator.
    const char raw[] = "line\n\0binary\xff\r\nline";
    const std::string content(raw, sizeof(raw) - 1);
    for (const Rewriter &rewriter : kRewriters) {
        WriteFile(target, content);
        QLIBCErrSet(0, nullptr, 0);
        // Every rewriter fails with OPEN and leaves the bytes intact and no extra entry.
        EXPECT_EQ(rewriter.run(target.c_str()), -1) << rewriter.name;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN) << rewriter.name;
        EXPECT_EQ(ReadFile(target), content) << rewriter.name;
        EXPECT_EQ(EntriesIn(dir.path()), 1u) << rewriter.name;
    }
}

// The directory holds a child so that removing or replacing it would show; each rewriter must
// return -1, keep "inner" and create nothing beside it.
TEST(LineRewrite, DirectoryIsNeverATarget) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    std::filesystem::create_directories(target + "/inner");
    for (const Rewriter &rewriter : kRewriters) {
        EXPECT_EQ(rewriter.run(target.c_str()), -1) << rewriter.name;
        EXPECT_TRUE(std::filesystem::is_directory(target + "/inner")) << rewriter.name;
        EXPECT_EQ(EntriesIn(dir.path()), 1u) << rewriter.name;
    }
}

// AddLine accepts a null pattern and SetLine a null new line (shown earlier), but not the swapped
// nulls used here; each call returns -1 with BAD_ARGUMENT and the file stays "line\n".
TEST(LineRewrite, BadArgumentsAreRefused) {
    TempDir dir;
    const std::string f = dir.Path("f");
    WriteFile(f, "line\n");
    const std::function<int()> calls[] = {
        [] { return QLIBCFileAddLine(nullptr, "a", "b", 0); },
        [&] { return QLIBCFileAddLine(f.c_str(), "a", nullptr, 0); },
        [&] { return QLIBCFileAddLine(f.c_str(), "a", "b", -1); },
        [] { return QLIBCFileSetLine(nullptr, "a", "b", 0); },
        [&] { return QLIBCFileSetLine(f.c_str(), nullptr, "b", 0); },
        [&] { return QLIBCFileSetLine(f.c_str(), "a", "b", -1); },
        [&] { return QLIBCFileRemoveLine(f.c_str(), nullptr); },
        [&] { return QLIBCFileReplaceSubStr(f.c_str(), "a", nullptr); },
    };
    for (const auto &call : calls) {
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ReadFile(f), "line\n");
}

// ---- Reading all lines -----------------------------------------------------

TEST(ReadLines, SplitsLongLinesIntoPiecesOf1023) {
    // Pieces keep their newline: 1500 x's split into 1023 characters and then 477 followed by
    // "\n", and the unterminated "last" is kept as read.
    TempDir dir;
    const std::string long_line(1500, 'x');
    WriteFile(dir.Path("f"), "short\n" + long_line + "\nlast");
    QLIBSZLIST *list = nullptr;
    ASSERT_EQ(QLIBCFileReadLines(dir.Path("f").c_str(), &list), 0);
    const std::vector<std::string> expected = {"short\n", long_line.substr(0, 1023), long_line.substr(1023) + "\n",
                                               "last"};
    EXPECT_EQ(Items(list), expected);
    QLIBCSzListFree(list);
}

TEST(ReadLines, AppendsToTheCallersList) {
    TempDir dir;
    WriteFile(dir.Path("f"), "a\nb\n");
    // A list that already holds an item checks that reading appends after it rather than replacing
    // the list.
    QLIBSZLIST *list = QLIBCSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(QLIBCSzListPush(&list, "first"), 0);
    ASSERT_EQ(QLIBCFileReadLines(dir.Path("f").c_str(), &list), 0);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"first", "a\n", "b\n"}));
    QLIBCSzListFree(list);
}

// A missing file fails with OPEN and leaves the list pointer null; a null list pointer gives
// BAD_ARGUMENT even for a missing file, so arguments are checked before the file is opened.
TEST(ReadLines, MissingFileFails) {
    TempDir dir;
    QLIBSZLIST *list = nullptr;
    EXPECT_EQ(QLIBCFileReadLines(dir.Path("missing").c_str(), &list), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QLIBCFileReadLines(dir.Path("missing").c_str(), nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

}  // namespace
