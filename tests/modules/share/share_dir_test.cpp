/*
 * Checks that QUILShareDirPrepare creates a directory under the temporary root with exactly the
 * given mode, keeps an existing directory and its mode, and refuses a plain file, a missing parent
 * or a null path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qlib/error.h"
#include "quil/share.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(ShareDirPrepare, CreatesWithTheModeAndKeepsAnExistingDirectory) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    // With umask 022, plain creation would yield 0755, so finding 0777 shows the mode is applied
    // in full.
    const mode_t old = umask(022);
    EXPECT_EQ(QUILShareDirPrepare("/@database", 0777), 0);
    umask(old);
    EXPECT_EQ(ModeOf(root.Path("@database")), 0777u);
    ASSERT_EQ(chmod(root.Path("@database").c_str(), 0700), 0);
    // The directory exists, so the mode passed is not applied and the 0700 set just before stays.
    EXPECT_EQ(QUILShareDirPrepare("/@database", 0755), 0);
    EXPECT_EQ(ModeOf(root.Path("@database")), 0700u);

    ASSERT_TRUE(WriteFile(root.Path("file"), "x"));
    EXPECT_EQ(QUILShareDirPrepare("/file", 0755), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_DIRECTORY);
    // The missing parent is not created.
    EXPECT_EQ(QUILShareDirPrepare("/missing/parent", 0755), -1);
    EXPECT_EQ(QUILShareDirPrepare(nullptr, 0755), -1);
}

}  // namespace
