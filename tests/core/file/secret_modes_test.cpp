// A rewrite of a file that holds secrets ends with the file private to its
// owner (0600), or readable by its group (0640) where the old file already
// was and its group is the one the system gives the file, whatever the old
// file was: a link to a world-readable file, a file of mode 0666, or none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qlib/file.h"
#include "test_support/appliance_root.h"

namespace {

using test_support::ApplianceRoot;

// What stands at the path before the rewrite. mode and group are read only for kRegular.
struct OldFile {
    enum class Kind { kRegular, kLinkToWorldReadable, kMissing } kind;
    mode_t mode;  // of the regular file
    gid_t group;  // of the regular file
};

// One expected outcome: after a line is added at path, the file must be a regular file owned by
// root, with exactly this mode and group.
struct Case {
    const char *name;
    const char *path;
    OldFile old;
    mode_t mode;  // of the new file
    gid_t group;  // of the new file
};

constexpr gid_t kRoot = 0;
constexpr gid_t kUsers = 100;
constexpr gid_t kRsyncGroup = 25;

// Each case pairs an old file with the result the rewrite must leave. For example, /etc/shadow at
// 0644 ends at 0640, while the same file at 0600 stays 0600.
const Case kCases[] = {
    {"a shadow file of mode 0644 is no longer read by others", "/etc/shadow",
     {OldFile::Kind::kRegular, 0644, kRoot}, 0640, kRoot},
    {"a shadow file of mode 0666", "/etc/shadow", {OldFile::Kind::kRegular, 0666, kRoot}, 0640, kRoot},
    {"a private shadow file stays private", "/etc/shadow", {OldFile::Kind::kRegular, 0600, kRoot}, 0600, kRoot},
    {"a shadow link to a world-readable file", "/etc/shadow",
     {OldFile::Kind::kLinkToWorldReadable, 0, kRoot}, 0600, kRoot},
    {"a file-service password file readable by the users' group",
     "/usr/quil/etc/private/smbpasswd", {OldFile::Kind::kRegular, 0640, kUsers}, 0600, kUsers},
    {"rsync secrets through a link end as the rsync daemon reads them", "/etc/rsyncd.secrets",
     {OldFile::Kind::kLinkToWorldReadable, 0, kRoot}, 0640, kRsyncGroup},
    {"rsync secrets of mode 0666", "/etc/rsyncd.secrets", {OldFile::Kind::kRegular, 0666, kUsers}, 0640, kRsyncGroup},
    {"a missing database password file is made private", "/etc/mysql.pass",
     {OldFile::Kind::kMissing, 0, kRoot}, 0600, kRoot},
    {"network backup tasks", "/etc/quilnetbkp.conf", {OldFile::Kind::kRegular, 0644, kUsers}, 0600, kUsers},
    {"mounted shares' passwords", "/usr/quil/etc/mount.conf", {OldFile::Kind::kRegular, 0604, kRoot}, 0600, kRoot},
    {"a file of no secrets keeps its mode", "/etc/quilinfo.conf", {OldFile::Kind::kRegular, 0644, kUsers}, 0644, kUsers},
    {"a file of no secrets made through a link is 0644", "/etc/quilinfo.conf",
     {OldFile::Kind::kLinkToWorldReadable, 0, kRoot}, 0644, kRoot},
};

TEST(SecretFiles, EveryRewriteEndsPrivateWhateverTheOldFileWas) {
    // The old files' groups are set with chown, which needs root.
    if (geteuid() != 0) {
        GTEST_SKIP() << "the files' groups are set by root";
    }
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh ApplianceRoot per case keeps one case's files from affecting the next.
        ApplianceRoot app;
        const std::string real = app.Real(c.path);
        const std::string elsewhere = app.Real("/volume1/elsewhere");
        switch (c.old.kind) {
            case OldFile::Kind::kRegular:
                ASSERT_TRUE(app.Write(c.path, "name:$1$salt$hash:15000::::::\n"));
                ASSERT_EQ(chown(real.c_str(), 0, c.old.group), 0);
                ASSERT_EQ(chmod(real.c_str(), c.old.mode), 0);
                break;
            case OldFile::Kind::kLinkToWorldReadable:
                ASSERT_TRUE(app.Write("/volume1/elsewhere", "name:$1$salt$hash:15000::::::\n"));
                ASSERT_EQ(chmod(elsewhere.c_str(), 0644), 0);
                // The path is written and then unlinked, which leaves it free for the symlink to
                // the 0644 file elsewhere.
                ASSERT_TRUE(app.Write(c.path, ""));
                ASSERT_EQ(unlink(real.c_str()), 0);
                ASSERT_EQ(symlink(elsewhere.c_str(), real.c_str()), 0);
                break;
            case OldFile::Kind::kMissing:
                // Writing and then unlinking leaves nothing at the path, so the add starts from a
                // missing file.
                ASSERT_TRUE(app.Write(c.path, ""));
                ASSERT_EQ(unlink(real.c_str()), 0);
                break;
        }
        // The add must succeed, returning 1, for every kind of old file, including a link and a
        // missing file.
        ASSERT_EQ(QLIBCFileAddLine(c.path, nullptr, "added:*:10933:0:99999:7:::", 0), 1);
        struct stat st {};
        // lstat is used rather than stat, so a symlink still standing at the path is seen as a
        // link and fails S_ISREG.
        ASSERT_EQ(lstat(real.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // On a mismatch the actual mode is printed in octal, to compare with the case's mode.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_NE(app.Read(c.path).find("added:*:10933"), std::string::npos);
        // For a link, the file it pointed to must keep its old content: the rewrite replaces the
        // link instead of writing through it.
        if (c.old.kind == OldFile::Kind::kLinkToWorldReadable) {
            EXPECT_EQ(app.Read("/volume1/elsewhere"), "name:$1$salt$hash:15000::::::\n") << "the link's target changed";
        }
    }
}

}  // namespace
