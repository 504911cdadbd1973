// Many line edits of one file in one rewrite: the same bytes as the
// single-line operations one after another, one rename, and the old file
// when the write fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qlib/base/line_edits.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "core/file/file_test_support.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using qlib::LineEdit;
using Kind = qlib::LineEdit::Kind;
using test_support::ReadFile;
using test_support::RenameCounter;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// The single-line operations an edit stands for, on an appliance path.
void OneByOne(const char *file, const LineEdit &edit) {
    // An absent pattern or line is passed as a null pointer, so each kind below can hand its
    // fields straight to the single-line calls.
    const char *pattern = edit.pattern ? edit.pattern->c_str() : nullptr;
    const char *line = edit.line ? edit.line->c_str() : nullptr;
    switch (edit.kind) {
    case Kind::kSet:
        // Only a negative result fails the test; 0, meaning no line matched, is an allowed outcome
        // for a set.
        ASSERT_GE(QLIBCFileSetLine(file, pattern, line, edit.flags), 0);
        return;
    case Kind::kSetOrAppend:
        // A set that changed no line (result 0) is followed by an append of the same line at the
        // end, using a null pattern with QLIB_LINE_AFTER, which must report exactly 1.
        if (QLIBCFileSetLine(file, pattern, line, edit.flags) == 0) {
            ASSERT_EQ(QLIBCFileAddLine(file, nullptr, line, QLIB_LINE_AFTER), 1);
        }
        return;
    case Kind::kDropEvery:
        // Each call removes at most one match, so the loop repeats until a call reports anything
        // but 1. For example, three matching lines take four calls, returning 1, 1, 1 and then 0.
        for (int removed = 1; removed == 1;) {
            removed = QLIBCFileSetLine(file, pattern, nullptr, edit.flags);
            ASSERT_GE(removed, 0);
        }
        return;
    case Kind::kAdd:
        ASSERT_GE(QLIBCFileAddLine(file, pattern, line, edit.flags), 0);
        return;
    }
}

// One batch scenario. results holds the result expected in each edit after the batch call, in the
// same order as edits.
struct EditCase {
    const char *name;
    std::optional<std::string> old;  // none: the file is missing
    std::vector<LineEdit> edits;
    std::vector<int> results;
};

// Failures name the case, not its bytes.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

// The helpers fill LineEdit in the order kind, pattern, line, flags. A Set with no line removes
// the match instead of replacing it.
LineEdit Set(const char *pattern, std::optional<std::string> line, int flags = 0) {
    return {Kind::kSet, pattern, std::move(line), flags};
}
LineEdit SetOrAppend(const char *pattern, const char *line) { return {Kind::kSetOrAppend, pattern, line, 0}; }
// DropEvery never carries a line, since it only removes.
LineEdit DropEvery(const char *pattern, int flags = 0) { return {Kind::kDropEvery, pattern, std::nullopt, flags}; }
LineEdit Add(std::optional<std::string> pattern, const char *line, int flags = 0) {
    return {Kind::kAdd, std::move(pattern), line, flags};
}

// Built once on the first call. The third case expects 0 from an Add whose pattern matches
// nothing, so nothing is inserted.
const std::vector<EditCase> &Cases() {
    static const std::vector<EditCase> cases = {
        {"ReplaceDropAndAddAtBothEnds",
         "a:1\nb:2\nc:3\nb:4",
         {Set("b:", "B:2", QLIB_LINE_PREFIX), Set("c:", std::nullopt, QLIB_LINE_PREFIX), Add(std::nullopt, "first"),
          Add(std::nullopt, "last", QLIB_LINE_AFTER)},
         {1, 1, 1, 1}},
        {"LastMatchNoCaseAndSuffix",
         "Job one\njob two\nother\njob three x\n",
         {Set("JOB", "replaced", QLIB_LINE_LAST | QLIB_LINE_NOCASE | QLIB_LINE_PREFIX), Set("two", std::nullopt,
                                                                                              QLIB_LINE_SUFFIX)},
         {1, 1}},
        {"AddBeforeAndAfterAMatch",
         "[global]\nkey = 1\n[share]",
         {Add("[share]", "before share"), Add("[share]", "after share", QLIB_LINE_AFTER),
          Add("missing", "never")},
         {1, 1, 0}},
        {"SetOrAppendReplacesOrAppends",
         "0 1 * * * root /bin/a\n# 0 2 * * * root /bin/b\n",
         {SetOrAppend("/bin/a", "5 5 * * * root /bin/a"), SetOrAppend("/bin/b", "6 6 * * * root /bin/b")},
         {1, 1}},
        {"DropEveryKeepsComments",
         "vacuumdb 1\n#vacuumdb kept\nkeep\nrun vacuumdb 2\nvacuumdb 3",
         {DropEvery("vacuumdb"), DropEvery("absent")},
         {1, 0}},
        {"LaterEditsSeeEarlierOnes",
         "x:1\n",
         {Add(std::nullopt, "new:0"), Set("new:", "new:9", QLIB_LINE_PREFIX), Add(std::nullopt, "top"),
          Set("x:", std::nullopt, QLIB_LINE_PREFIX)},
         {1, 1, 1, 1}},
        {"MissingFileIsMadeByTheFirstLine",
         std::nullopt,
         {Add(std::nullopt, "postfix:x:125:"), Add(std::nullopt, "dovecot:x:143:"), Set("postfix:", "postfix:x:1:",
                                                                                     QLIB_LINE_PREFIX)},
         {1, 1, 1}},
        {"EmptyFile", "", {Add(std::nullopt, "only"), Add(std::nullopt, "end", QLIB_LINE_AFTER)}, {1, 1}},
        {"RepeatedPatternsActInTurn",
         "dup\ndup\ndup\n",
         {Set("dup", std::nullopt), Set("dup", "one"), Set("dup", std::nullopt)},
         {1, 1, 1}},
    };
    return cases;
}

class LineEdits : public ::testing::TestWithParam<EditCase> {
protected:
    // root_ is declared after dir_, so dir_ already exists when its path is used for UPDATER_ROOT;
    // swapping the two fields would read an unbuilt member.
    LineEdits() : root_("UPDATER_ROOT", dir_.path()) { std::filesystem::create_directories(dir_.Path("etc")); }
    // Expects file to start with '/', since it is joined to the root path with no separator.
    std::string Real(const char *file) const { return dir_.path() + file; }

    TempDir dir_;
    ScopedEnv root_;
};

TEST_P(LineEdits, OneRewriteLeavesTheBytesOfTheOneByOneOperations) {
    const EditCase &c = GetParam();
    if (c.old) {
        // Both copies start from the same bytes. In the missing-file case, both files stay absent.
        ASSERT_TRUE(WriteFile(Real("/etc/one"), *c.old));
        ASSERT_TRUE(WriteFile(Real("/etc/batch"), *c.old));
    }
    for (const LineEdit &edit : c.edits) {
        // The one-by-one calls get the path without the root prefix, while the batch call gets
        // Real(); both results are then read through Real().
        OneByOne("/etc/one", edit);
    }
    // Started only after the one-by-one edits, so it counts renames of "batch" made by the single
    // EditLineFile call.
    RenameCounter renames(Real("/etc"), "batch");
    ASSERT_TRUE(renames.watching());
    // A copy is needed because EditLineFile records each edit's result in the vector, and the case
    // itself is const.
    std::vector<LineEdit> edits = c.edits;
    ASSERT_EQ(qlib::EditLineFile(Real("/etc/batch"), edits), 0);
    EXPECT_EQ(ReadFile(Real("/etc/batch")), ReadFile(Real("/etc/one")));
    // An existing file is rewritten once; a missing one is made, not renamed.
    EXPECT_EQ(renames.Renames(), c.old ? 1 : 0);
    std::vector<int> results;
    for (const LineEdit &edit : edits) {
        results.push_back(edit.result);
    }
    EXPECT_EQ(results, c.results);
    // Exactly "one" and "batch" remain, so no temporary file was left behind.
    EXPECT_EQ(file_test::EntriesIn(Real("/etc")), 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineEdits, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Reuses the fixture's temp root for tests that take no parameter.
class LineEditsFile : public LineEdits {};

// Edits that change nothing write nothing: the file keeps its inode.
TEST_F(LineEditsFile, NothingChangedIsNothingWritten) {
    ASSERT_TRUE(WriteFile(Real("/etc/f"), "a\nb\n"));
    // A rewrite that renames a new file into place would change this inode.
    const ino_t inode = file_test::InodeOf(Real("/etc/f"));
    // None of these patterns occur in "a\nb\n", so no edit changes anything.
    std::vector<LineEdit> edits = {Set("zzz", "x"), DropEvery("yyy"), Add("none", "x")};
    ASSERT_EQ(qlib::EditLineFile(Real("/etc/f"), edits), 0);
    EXPECT_EQ(file_test::InodeOf(Real("/etc/f")), inode);
    EXPECT_EQ(ReadFile(Real("/etc/f")), "a\nb\n");
}

// Removing lines from a file that is not there makes no file.
TEST_F(LineEditsFile, RemovalsFromAMissingFileMakeNone) {
    std::vector<LineEdit> edits = {Set("a", std::nullopt), DropEvery("b")};
    ASSERT_EQ(qlib::EditLineFile(Real("/etc/none"), edits), 0);
    EXPECT_FALSE(std::filesystem::exists(Real("/etc/none")));
}

// A bad edit anywhere in the list is refused before anything is written.
TEST_F(LineEditsFile, ABadEditRefusesTheWholeList) {
    ASSERT_TRUE(WriteFile(Real("/etc/f"), "a\n"));
    // Each list starts with a valid Add and ends with one bad edit: a set with no pattern, an add
    // with no line, a set-or-append with no line, or negative flags. The unchanged file shows the
    // valid Add was not applied either.
    const std::vector<std::vector<LineEdit>> bad = {
        {Add(std::nullopt, "x"), LineEdit{Kind::kSet, std::nullopt, "y", 0}},
        {Add(std::nullopt, "x"), LineEdit{Kind::kAdd, std::nullopt, std::nullopt, 0}},
        {Add(std::nullopt, "x"), LineEdit{Kind::kSetOrAppend, "a", std::nullopt, 0}},
        {Add(std::nullopt, "x"), Set("a", "b", -1)},
    };
    // Taken by value so each call gets its own mutable copy.
    for (std::vector<LineEdit> edits : bad) {
        EXPECT_EQ(qlib::EditLineFile(Real("/etc/f"), edits), QLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(ReadFile(Real("/etc/f")), "a\n");
    }
}

// The new file cannot be written whole (the file size limit cuts it in the
// middle): the old file stays as it was and no temporary file is left.
TEST_F(LineEditsFile, AWriteCutInTheMiddleLeavesTheOldFile) {
    const std::string old = "line 1\nline 2\n";
    ASSERT_TRUE(WriteFile(Real("/etc/f"), old));
    // The limit and the ignored signal are set only in the child, so the parent's later checks run
    // unrestricted.
    const pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {64, 64};
        std::vector<LineEdit> edits;
        for (int i = 0; i < 100; ++i) {
            edits.push_back(Add(std::nullopt, ("added line " + std::to_string(i)).c_str(), QLIB_LINE_AFTER));
        }
        // The child exits 0 only if setrlimit succeeded and the edits failed. _exit skips the
        // child's copy of the test framework's exit handling.
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && qlib::EditLineFile(Real("/etc/f"), edits) != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the edits did not fail";
    EXPECT_EQ(ReadFile(Real("/etc/f")), old);
    // Only "f" remains, so the half-written temporary file was removed.
    EXPECT_EQ(file_test::EntriesIn(Real("/etc")), 1U);
}

}  // namespace
