#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/rewrite.h"
#include "qlib/error.h"
#include "core/file/file_test_support.h"
#include "test_support/temp_dir.h"

namespace {

using qlib::FileRewrite;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

using file_test::EntriesIn;

TEST(FileRewrite, CommitReplacesContentAndKeepsMode) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    chmod(target.c_str(), 0640);
    FileRewrite rw;
    ASSERT_EQ(rw.Begin(target), 0);
    std::fputs("new\n", rw.out());
    EXPECT_EQ(ReadFile(target), "old\n");
    ASSERT_EQ(rw.Commit(), 0);
    EXPECT_EQ(ReadFile(target), "new\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileRewrite, AbandonedRewriteLeavesTargetAndNoTemporary) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    {
        FileRewrite rw;
        ASSERT_EQ(rw.Begin(target), 0);
        std::fputs("half", rw.out());
        EXPECT_EQ(EntriesIn(dir.path()), 2u);
    }
    EXPECT_EQ(ReadFile(target), "old\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(FileRewrite, RefusesDirectoriesAndMissingTargets) {
    TempDir dir;
    FileRewrite rw;
    EXPECT_EQ(rw.Begin(dir.path()), QLIB_ERR_OPEN);
    EXPECT_EQ(rw.Begin(dir.Path("missing")), QLIB_ERR_STAT);
    ASSERT_EQ(rw.Begin(dir.Path("missing"), FileRewrite::Missing::kCreate), 0);
    ASSERT_EQ(rw.Commit(), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir.Path("missing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileRewrite, FailedRenameKeepsTheTarget) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    FileRewrite rw;
    ASSERT_EQ(rw.Begin(target), 0);
    // A directory where the target was makes the rename fail.
    std::filesystem::remove(target);
    std::filesystem::create_directories(target + "/busy");
    EXPECT_EQ(rw.Commit(), QLIB_ERR_RENAME);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

}  // namespace
