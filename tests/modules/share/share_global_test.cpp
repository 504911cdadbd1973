// The settings of [global] changed through the share module, and the old
// FTP setting of shares converted.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qlib/base/blocks.h"
#include "qlib/hash.h"
#include "quil/share.h"
#include "test_support/temp_dir.h"

namespace {

using quil::share::Edit;
using test_support::ReadFile;
using test_support::WriteFile;

// One [global] section with two keys and one share. Tests check that [a] survives edits of
// [global].
constexpr char kSmb[] = "[global]\n\tworkgroup = CORP\n\tsecurity = ads\n[a]\n\tpath = /volume1/a\n";

// Returns 0 when stat fails. A file replaced by a new one gets a new inode, so equal inodes show
// the file was not rewritten.
ino_t InodeOf(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether another process could take the file-service lock right now.
bool OtherProcessCanLock(const std::string &lockFile) {
    // The child opens its own file description, so a flock held by the parent blocks it. Exit
    // status 0 means the exclusive lock was free.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(lockFile.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ShareGlobal : public ::testing::Test {
protected:
    // The lock file lives under tmp/lock, so tmp must exist before any update.
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("tmp"));
        ASSERT_TRUE(WriteFile(Conf(), kSmb));
    }
    std::string Conf() const { return dir_.Path("usr/quil/etc/smb.conf"); }

    test_support::TempDir dir_;
    test_support::ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(ShareGlobal, AChangeIsWrittenUnderTheLockAndNothingElseIsWritten) {
    bool lockedDuringEdit = false;
    // The callback runs while GlobalUpdate holds the lock, and the second check shows the lock is
    // released after it returns.
    ASSERT_EQ(quil::share::GlobalUpdate([&](QLIBSZHASH **settings) {
                  lockedDuringEdit = !OtherProcessCanLock(dir_.Path("tmp/lock/lock_smb"));
                  return QLIBCSzHashSetValue(settings, "workgroup", "HOME") < 0 ? Edit::kFailed : Edit::kChanged;
              }),
              0);
    EXPECT_TRUE(lockedDuringEdit);
    EXPECT_TRUE(OtherProcessCanLock(dir_.Path("tmp/lock/lock_smb")));  // let go afterwards
    const std::string changed = ReadFile(Conf());
    EXPECT_NE(changed.find("workgroup = HOME\n"), std::string::npos) << changed;
    EXPECT_NE(changed.find("[a]\n\tpath = /volume1/a\n"), std::string::npos) << changed;

    // An edit that changes nothing, or fails, leaves the file as it is.
    const ino_t inode = InodeOf(Conf());
    // Both results discard the callback's change to "LOST". kUnchanged returns 0 and kFailed
    // returns -1, and in both cases the inode and content stay the same.
    for (const Edit result : {Edit::kUnchanged, Edit::kFailed}) {
        const int expected = result == Edit::kFailed ? -1 : 0;
        EXPECT_EQ(quil::share::GlobalUpdate([&](QLIBSZHASH **settings) {
                      QLIBCSzHashSetValue(settings, "workgroup", "LOST");
                      return result;
                  }),
                  expected);
        EXPECT_EQ(InodeOf(Conf()), inode);
        EXPECT_EQ(ReadFile(Conf()), changed);
    }
    EXPECT_TRUE(OtherProcessCanLock(dir_.Path("tmp/lock/lock_smb")));
}

TEST_F(ShareGlobal, GlobalSettingsAreRead) {
    qlib::HashBlock settings(QLIBCSzHashAlloc(1024));
    ASSERT_EQ(quil::share::GlobalGet(settings.address()), 0);
    EXPECT_STREQ(QLIBCSzHashGetValue(settings.get(), "security"), "ads");
    // Only [global] is read, so the "path" key of [a] is absent.
    EXPECT_EQ(QLIBCSzHashGetValue(settings.get(), "path"), nullptr);
    std::filesystem::remove(Conf());
    EXPECT_EQ(quil::share::GlobalGet(settings.address()), -1);
    // With no file, the update fails before its callback's kChanged could matter.
    EXPECT_EQ(quil::share::GlobalUpdate([](QLIBSZHASH **) { return Edit::kChanged; }), -1);
}

TEST_F(ShareGlobal, FtpWriteOnlyBecomesTheSettingsThatReplacedIt) {
    // "ftp write only = yes" becomes three disable lines in its place, and "= no" is simply
    // dropped. The second section has no trailing newline, and the output keeps it that way.
    ASSERT_TRUE(WriteFile(Conf(), "[a]\n\tftp write only = yes\n[b]\n\tftp write only = no\n\tpath = /b"));
    ASSERT_EQ(quil::share::ConvertFtpWriteOnly(), 0);
    const std::string converted =
        "[a]\n\tftp disable list=yes\n\tftp disable modify=yes\n\tftp disable download=yes\n[b]\n\tpath = /b";
    EXPECT_EQ(ReadFile(Conf()), converted);
    const ino_t inode = InodeOf(Conf());
    ASSERT_EQ(quil::share::ConvertFtpWriteOnly(), 0);
    // A second run finds nothing to convert and leaves the same inode.
    EXPECT_EQ(InodeOf(Conf()), inode);  // nothing left: not rewritten
    std::filesystem::remove(Conf());
    EXPECT_EQ(quil::share::ConvertFtpWriteOnly(), -1);
}

}  // namespace
