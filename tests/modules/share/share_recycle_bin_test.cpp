#include <gtest/gtest.h>

#include <string>

#include "qlib/file.h"
#include "quil/share.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

std::string Value(const char *share, const char *key) {
    char value[256] = {};
    if (QLIBCFileGetSectionValue(QUIL_SHARE_SMB_CONF, share, key, value, sizeof value) != 0) {
        return "<none>";
    }
    return value;
}

TEST(ShareRecycleBin, SwitchesTheRecycleModuleOfOneShare) {
    TempDir root;
    ScopedEnv env("UPDATER_ROOT", root.path());
    ASSERT_TRUE(WriteFile(root.Path("usr/quil/etc/smb.conf"),
                          "[global]\n\tworkgroup = WORKGROUP\n"
                          "[homes]\n\tpath = /volume1/homes\n"
                          "[music]\n\tpath = /volume1/music\n\tvfs objects = catia fruit streams_xattr\n"));
    EXPECT_EQ(QUILShareRecycleBinSet("music", 1), 0);
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr recycle");
    EXPECT_EQ(Value("music", "recycle:repository"), "#recycle");
    EXPECT_EQ(Value("music", "path"), "/volume1/music");
    EXPECT_EQ(QUILShareRecycleBinSet("music", 1), 0);
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr recycle");

    EXPECT_EQ(QUILShareRecycleBinSet(QUIL_SHARE_HOMES, 1), 0);
    EXPECT_EQ(Value("homes", "vfs objects"), "recycle");
    EXPECT_EQ(Value("global", "vfs objects"), "<none>");

    EXPECT_EQ(QUILShareRecycleBinSet("music", 0), 0);
    EXPECT_EQ(Value("music", "vfs objects"), "catia fruit streams_xattr");
    EXPECT_EQ(QUILShareRecycleBinSet("missing", 1), -1);
    EXPECT_EQ(QUILShareRecycleBinSet(nullptr, 1), -1);
}

}  // namespace
