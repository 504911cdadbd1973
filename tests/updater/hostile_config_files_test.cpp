// Steps that meet a FIFO, a directory or a link where a configuration file
// should be: the step ends at once (a FIFO never hangs the open), fails, and
// logs what the path is; the object is left as it was. Each step runs in a
// child with an alarm, so that a step that hangs fails the test instead of
// stopping the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver_fixture.h"
#include "updater/upgrade/accounts.h"
#include "updater/upgrade/network.h"

namespace {

using driver_test::Appliance;

constexpr unsigned kSecondsAllowed = 20;

// The step's result in a child under an alarm; 1000 when the child did not
// end by itself.
int ResultInTime(const std::function<int()> &step) {
    constexpr int kHung = 1000;
    const pid_t child = fork();
    if (child == 0) {
        alarm(kSecondsAllowed);
        _exit(step() & 0xff);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return kHung;
    }
    return static_cast<signed char>(WEXITSTATUS(status));
}

enum class Planted { kFifo, kDirectory };

void Plant(const Appliance &app, const std::string &path, Planted what) {
    app.Remove(path);
    app.MakeDir(path.substr(0, path.rfind('/')));
    if (what == Planted::kFifo) {
        ASSERT_EQ(mkfifo(app.Path(path).c_str(), 0644), 0);
    } else {
        app.MakeDir(path);
    }
}

bool StillPlanted(const Appliance &app, const std::string &path, Planted what) {
    struct stat st {};
    return lstat(app.Path(path).c_str(), &st) == 0 && (what == Planted::kFifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
}

struct Case {
    const char *step;
    int (*run)();
    const char *path;
    Planted planted;
    const char *logged;
};

const Case kCases[] = {
    {"UpdateRsyncdSecrets", UpdateRsyncdSecrets, "/etc/rsyncd.secrets", Planted::kFifo,
     "fail to open [/etc/rsyncd.secrets]! it is not a regular file"},
    {"UpdateRsyncdSecrets", UpdateRsyncdSecrets, "/etc/rsyncd.secrets", Planted::kDirectory,
     "fail to open [/etc/rsyncd.secrets]! it is a directory"},
    {"UpdateSNMPLocalCommunity", UpdateSNMPLocalCommunity, "/usr/quil/etc/snmpd.conf", Planted::kFifo,
     "read [/usr/quil/etc/snmpd.conf] failed: it is not a regular file"},
    {"UpdateSNMPLocalCommunity", UpdateSNMPLocalCommunity, "/usr/quil/etc/snmpd.conf", Planted::kDirectory,
     "read [/usr/quil/etc/snmpd.conf] failed: it is a directory"},
    {"UpdateSNMPConfigforIPv6", UpdateSNMPConfigforIPv6, "/usr/quil/etc/snmpd.conf", Planted::kFifo,
     "/usr/quil/etc/snmpd.conf is not a regular file"},
    {"UpdateRemoveShadowWorldRead", UpdateRemoveShadowWorldRead, "/etc/shadow", Planted::kFifo,
     "chmod /etc/shadow refused: it is not a regular file"},
    {"UpdateRemoveSystemUsersFromSmbpasswd", UpdateRemoveSystemUsersFromSmbpasswd, "/usr/quil/etc/private/smbpasswd",
     Planted::kFifo, "open [/usr/quil/etc/private/smbpasswd] failed: it is not a regular file"},
    {"UpdateRenewReservedIds", UpdateRenewReservedIds, "/etc/passwd", Planted::kFifo,
     "/etc/passwd is not a regular file"},
};

TEST(HostileConfigFiles, AStepRefusesWhatIsNoRegularFileAtOnceAndSaysWhy) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(std::string(c.step) + " with " + c.path + (c.planted == Planted::kFifo ? " a FIFO" : " a directory"));
        Appliance app;
        app.Write("/etc/quilinfo.conf", "runsnmpd=\"yes\"\n");
        app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        app.Write("/etc/group", "users:x:100:\n");
        Plant(app, c.path, c.planted);
        EXPECT_EQ(ResultInTime(c.run), -1);
        EXPECT_TRUE(app.Logged(c.logged)) << app.Messages();
        EXPECT_FALSE(app.Logged("Success")) << app.Messages();
        EXPECT_TRUE(StillPlanted(app, c.path, c.planted));
    }
}

TEST(HostileConfigFiles, TheNetworkBackupStepSaysWhyItLeavesTheRsyncSecrets) {
    Appliance app;
    Plant(app, "/etc/rsyncd.secrets", Planted::kFifo);
    EXPECT_EQ(ResultInTime(UpdateNetBkp), 0);
    EXPECT_TRUE(app.Logged("Open rsyncd.secrets Fail!!! it is not a regular file")) << app.Messages();
    EXPECT_TRUE(StillPlanted(app, "/etc/rsyncd.secrets", Planted::kFifo));
}

// A read that stops at a line past the bound says so: no errno is set, and
// the system's text for none ("Success") would tell nothing.
TEST(HostileConfigFiles, ALinePastTheBoundIsNamedAsTheReason) {
    Appliance app;
    app.Write("/etc/rsyncd.secrets", "rsync:a|" + std::string(2 << 20, 'x') + "\n");
    EXPECT_EQ(ResultInTime(UpdateRsyncdSecrets), -1);
    EXPECT_TRUE(app.Logged("read [/etc/rsyncd.secrets] failed (a line is longer than 1048576 bytes)")) << app.Messages();
    EXPECT_FALSE(app.Logged("Success"));
    EXPECT_EQ(app.Read("/etc/rsyncd.secrets").size(), (2u << 20) + 9);
}

// The step that takes the bits of others from the password files does not
// follow a link: it says so, and the link's target keeps its mode.
TEST(PasswordFileModes, ALinkIsRefusedWithItsReasonLogged) {
    Appliance app;
    app.Write("/volume1/elsewhere", "root:$1$salt$hash:15000:0:99999:7:::\n");
    ASSERT_EQ(chmod(app.Path("/volume1/elsewhere").c_str(), 0644), 0);
    ASSERT_EQ(symlink(app.Path("/volume1/elsewhere").c_str(), app.Path("/etc/shadow").c_str()), 0);
    EXPECT_EQ(ResultInTime(UpdateRemoveShadowWorldRead), -1);
    EXPECT_TRUE(app.Logged("chmod /etc/shadow refused: it is a symbolic link")) << app.Messages();
    struct stat st {};
    ASSERT_EQ(stat(app.Path("/volume1/elsewhere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A later step that rewrites the shadow file (the mail accounts' lines)
// replaces the link by a regular file of its own, private: the hashes the
// link's target held are not left readable by others.
TEST(PasswordFileModes, ARewriteOfAShadowLinkEndsPrivate) {
    Appliance app;
    app.Write("/etc/group", "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\n");
    app.Write("/etc/passwd", "postfix:x:125:125::/nonexist:/sbin/nologin\ndovecot:x:143:143::/nonexist:/sbin/nologin\n");
    app.Write("/volume1/elsewhere", "root:$1$salt$hash:15000:0:99999:7:::\n");
    ASSERT_EQ(chmod(app.Path("/volume1/elsewhere").c_str(), 0644), 0);
    ASSERT_EQ(symlink(app.Path("/volume1/elsewhere").c_str(), app.Path("/etc/shadow").c_str()), 0);
    EXPECT_EQ(UpdateCreateMailDeckUsers(), 0);
    struct stat st {};
    ASSERT_EQ(lstat(app.Path("/etc/shadow").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    EXPECT_NE(app.Read("/etc/shadow").find("root:$1$salt$hash"), std::string::npos);
    EXPECT_EQ(app.Read("/volume1/elsewhere"), "root:$1$salt$hash:15000:0:99999:7:::\n");
}

}  // namespace
