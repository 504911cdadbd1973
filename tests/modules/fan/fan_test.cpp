/*
 * Tests the fan table type, which is read from the model defaults file, and the fan mode setting.
 * Setting a mode writes a fan_config_type_ key into etc/quilinfo.conf and signals the process
 * named in var/run/scemd.pid. The fixture forks a child that exits with the first signal it
 * receives, so a test can read which signal was sent. The key's suffix and the signal depend on
 * fan_location: "ebox" gives _ebox and signal 48, otherwise _internal and 46. A write-behind
 * settings scope changes when the key reaches the disk relative to the signal.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "qlib/settings.h"
#include "quil/fan.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

class Fan : public ::testing::Test {
protected:
    void Defaults(const std::string &content) { ASSERT_TRUE(WriteFile(root_.Path("etc.defaults/quilinfo.conf"), content)); }

    // A stand-in daemon that exits with the number of the first signal it
    // gets; its pid goes into the pid file.
    pid_t StartDaemon() {
        // Signals 46 and 48 are blocked before the fork, so the child inherits the mask. A signal
        // sent before it reaches sigwait then stays pending instead of taking its default action.
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, 46);
        sigaddset(&wanted, 48);
        sigprocmask(SIG_BLOCK, &wanted, &saved_);
        const pid_t pid = fork();
        if (pid == 0) {
            int signal = 0;
            sigwait(&wanted, &signal);
            // Exiting with the signal's number lets waitpid report which signal arrived.
            _exit(signal);
        }
        // The parent restores its own mask. saved_ holds the mask from before the block.
        sigprocmask(SIG_SETMASK, &saved_, nullptr);
        EXPECT_TRUE(WriteFile(root_.Path("var/run/scemd.pid"), std::to_string(pid) + "\n"));
        return pid;
    }

    static int SignalReceived(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // If the child was killed rather than exiting, -1 is returned and no case matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The appliance's "/tmp" holds the settings lock.
    void SetUp() override { ASSERT_TRUE(std::filesystem::create_directories(root_.Path("tmp"))); }

    TempDir root_;
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
    sigset_t saved_{};
};

TEST_F(Fan, TableTypeFromTheModelDefaults) {
    // With no defaults file the type is 0.
    EXPECT_EQ(QUILFanTableTypeGet(), 0);  // no defaults
    const struct {
        const char *defaults;
        int type;
    } cases[] = {
        {"unique=\"quil_88f6281_qs410\"\n", 1},
        {"support_fan_adjust_dual_mode=\"no\"\nunique=\"quil_88f6281_qs410\"\n", 2},
        {"support_fan_adjust_dual_mode=\"yes\"\nunique=\"quil_88f6281_qs410\"\n", 3},
        {"support_fan_adjust_dual_mode=\"yes\"\nunique=\"quil_88f6180_qs110_junior\"\n", 3},
        {"support_fan_adjust_dual_mode=\"yes\"\nunique=\"quil_88f6282_qs411\"\n", 4},
        {"support_fan_adjust_dual_mode=\"yes\"\n", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.defaults);
        Defaults(c.defaults);
        EXPECT_EQ(QUILFanTableTypeGet(), c.type);
    }
}

TEST_F(Fan, ModeIsWrittenAndTheDaemonSignalled) {
    const struct {
        const char *location;
        int mode;
        const char *line;
        int signal;
    } cases[] = {
        {"", 1, "fan_config_type_internal=\"low\"\n", 46},
        {"fan_location=\"internal\"\n", 2, "fan_config_type_internal=\"low_stop\"\n", 46},
        {"", 4, "fan_config_type_internal=\"low\"\n", 46},
        {"", 0, "fan_config_type_internal=\"high\"\n", 46},
        {"fan_location=\"ebox\"\n", 2, "fan_config_type_ebox=\"low_stop\"\n", 48},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Defaults(c.location);
        ASSERT_TRUE(WriteFile(root_.Path("etc/quilinfo.conf"), "eth0_mtu=\"1500\"\n"));
        const pid_t daemon = StartDaemon();
        EXPECT_EQ(QUILFanModeSet(c.mode), 0);
        EXPECT_EQ(SignalReceived(daemon), c.signal);
        EXPECT_EQ(ReadFile(root_.Path("etc/quilinfo.conf")), std::string("eth0_mtu=\"1500\"\n") + c.line);
    }
}

// Inside a write-behind scope the key is on the disk when the daemon gets
// its signal; without a daemon it stays held with the scope's settings.
TEST_F(Fan, AHeldBackModeIsInPlaceBeforeTheSignal) {
    Defaults("");
    ASSERT_TRUE(WriteFile(root_.Path("etc/quilinfo.conf"), "eth0_mtu=\"1500\"\n"));
    {
        qlib::settings::WriteBehind scope;
        // Inside the scope a failed call leaves nothing on the disk.
        EXPECT_EQ(QUILFanModeSet(1), -1);  // no pid file
        EXPECT_EQ(ReadFile(root_.Path("etc/quilinfo.conf")), "eth0_mtu=\"1500\"\n");
        const pid_t daemon = StartDaemon();
        EXPECT_EQ(QUILFanModeSet(2), 0);
        EXPECT_EQ(SignalReceived(daemon), 46);
        EXPECT_EQ(ReadFile(root_.Path("etc/quilinfo.conf")),
                  "eth0_mtu=\"1500\"\nfan_config_type_internal=\"low_stop\"\n");
        // The held settings are written out when the scope closes.
        EXPECT_EQ(scope.Close(), 0);
    }
}

TEST_F(Fan, FailsWithoutFansOrDaemon) {
    ASSERT_TRUE(WriteFile(root_.Path("etc/quilinfo.conf"), ""));
    Defaults("fan_location=\"none\"\n");
    // With fan_location "none" the call fails before writing anything.
    EXPECT_EQ(QUILFanModeSet(1), -1);
    EXPECT_EQ(ReadFile(root_.Path("etc/quilinfo.conf")), "");
    Defaults("");
    // Outside a write-behind scope the key is written even though signalling fails, unlike the
    // held-back case above.
    EXPECT_EQ(QUILFanModeSet(1), -1);  // no pid file
    EXPECT_EQ(ReadFile(root_.Path("etc/quilinfo.conf")), "fan_config_type_internal=\"low\"\n");
}

}  // namespace
