/*
 * Checks the pid-file helpers and the process and module probes, using real processes. Write
 * stores this process's pid and a newline, replacing earlier contents. Read takes a leading
 * decimal number: 0 when there is none or it is too large, and -1 with QLIB_ERR_OPEN when the file
 * cannot be opened. The signal and alive helpers read the file the same way, then act on or probe
 * that pid. ReapedPid supplies a pid known to be gone, and Sleeper a live target. Paths, including
 * the module directories, are resolved under UPDATER_ROOT when it is set.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "proc_test_support.h"
#include "qlib/error.h"
#include "qlib/proc.h"
#include "test_support/temp_dir.h"

namespace {

using proc_test::ReapedPid;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

TEST(QLIBCProcPidFile, WritesAndReadsThisProcessPid) {
    TempDir dir;
    const std::string file = dir.Path("daemon.pid");
    // The old contents are longer than any pid, so an exact match below shows the file was
    // truncated.
    WriteFile(file, "stale content that is longer than a pid\n");
    ASSERT_EQ(QLIBCProcPidFileWrite(file.c_str()), 0);
    EXPECT_EQ(ReadFile(file), std::to_string(getpid()) + "\n");
    EXPECT_EQ(QLIBCProcPidFileRead(file.c_str()), getpid());
}

TEST(QLIBCProcPidFile, ReadGivesZeroWithoutANumber) {
    struct Case {
        const char *content;
        int expected;
    };
    // Leading blanks are skipped and a final newline is optional. "  42\n" gives 42 and "17" gives
    // 17. A number too large for a pid gives 0, the same as no number.
    const Case cases[] = {
        {"0\n", 0}, {"", 0}, {"none\n", 0}, {"  42\n", 42}, {"17", 17}, {"99999999999999999999\n", 0},
    };
    TempDir dir;
    const std::string file = dir.Path("pid");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile(file, c.content);
        EXPECT_EQ(QLIBCProcPidFileRead(file.c_str()), c.expected);
    }
}

TEST(QLIBCProcPidFile, FilesThatCannotBeOpened) {
    TempDir dir;
    // The parent directory does not exist, and Write does not create it, so both open calls fail.
    const std::string missing = dir.Path("missing/daemon.pid");
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCProcPidFileWrite(missing.c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCProcPidFileRead(missing.c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(QLIBCProcPidFileWrite(nullptr), -1);
    EXPECT_EQ(QLIBCProcPidFileRead(nullptr), -1);
}

TEST(QLIBCProcPidFile, PathsLieInsideTheSimulatedAppliance) {
    TempDir root;
    // The directory has to exist under the root, because Write fails when the parent directory is
    // missing.
    std::filesystem::create_directories(root.Path("var/run"));
    ScopedEnv appliance("UPDATER_ROOT", root.path());
    // The absolute path is written under the root, as the ReadFile of root.Path below shows.
    ASSERT_EQ(QLIBCProcPidFileWrite("/var/run/scemd.pid"), 0);
    EXPECT_EQ(ReadFile(root.Path("var/run/scemd.pid")), std::to_string(getpid()) + "\n");
    EXPECT_EQ(QLIBCProcAliveByPidFile("/var/run/scemd.pid"), 1);
}

TEST(QLIBCProcSignalByPidFile, SignalsThePidInTheFile) {
    TempDir dir;
    const std::string file = dir.Path("pid");
    // Started confirms the child is already running sleep under its own name before it is
    // signalled.
    proc_test::Sleeper sleeper("idle-" + proc_test::UniqueToken());
    ASSERT_TRUE(sleeper.Started());
    WriteFile(file, std::to_string(sleeper.pid()) + "\n");
    ASSERT_EQ(QLIBCProcSignalByPidFile(file.c_str(), SIGTERM), 0);
    // Reaping here marks the sleeper done, so its destructor does not kill it again.
    const int wait_status = sleeper.Reap();
    ASSERT_TRUE(WIFSIGNALED(wait_status));
    EXPECT_EQ(WTERMSIG(wait_status), SIGTERM);
}

TEST(QLIBCProcSignalByPidFile, Failures) {
    struct Case {
        const char *name;
        std::string content;  // empty: no file
        int signal;
        int expected_code;
    };
    // A file holding pid 0 or no number fails with the same code as a missing file. A negative
    // signal is refused as an argument error even for a live pid. Signal 0 only probes, so a gone
    // pid shows up as QLIB_ERR_SIGNAL.
    const Case cases[] = {
        {"pid 0", "0\n", 0, QLIB_ERR_OPEN},
        {"no pid", "x\n", 0, QLIB_ERR_OPEN},
        {"no file", "", 0, QLIB_ERR_OPEN},
        {"negative signal", std::to_string(getpid()) + "\n", -1, QLIB_ERR_BAD_ARGUMENT},
        {"process gone", std::to_string(ReapedPid()) + "\n", 0, QLIB_ERR_SIGNAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case makes sure the "no file" case finds no file from an earlier
        // case.
        TempDir dir;
        const std::string file = dir.Path("pid");
        if (!c.content.empty()) {
            WriteFile(file, c.content);
        }
        QLIBCErrSetCode(0);
        EXPECT_EQ(QLIBCProcSignalByPidFile(file.c_str(), c.signal), -1);
        EXPECT_EQ(QLIBCErrGet(), c.expected_code);
    }
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(QLIBCProcAliveByPidFile, TellsWhetherThePidInTheFileLives) {
    struct Case {
        const char *name;
        std::string content;  // empty: no file
        int expected;
    };
    // Unlike Read, the alive check answers 0, not -1, for a missing file and for pid 0.
    const Case cases[] = {
        {"this process", std::to_string(getpid()) + "\n", 1},
        {"process gone", std::to_string(ReapedPid()) + "\n", 0},
        {"pid 0", "0\n", 0},
        {"no file", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.Path("pid");
        if (!c.content.empty()) {
            WriteFile(file, c.content);
        }
        EXPECT_EQ(QLIBCProcAliveByPidFile(file.c_str()), c.expected);
    }
}

TEST(QLIBCProcIsAlive, TellsWhetherAPidNamesAProcess) {
    struct Case {
        const char *name;
        pid_t pid;
        int expected;
    };
    // pid 0 and -1 give 0: the probe is not taken as a question about a process group or about all
    // processes. Pid 1 always exists.
    const Case cases[] = {
        {"this process", getpid(), 1},
        {"init", 1, 1},
        {"process gone", ReapedPid(), 0},
        {"process group of the caller", 0, 0},
        {"every process", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QLIBCProcIsAlive(c.pid), c.expected);
    }
}

TEST(QLIBCProcModuleIsLoad, LooksForTheModuleDirectory) {
    TempDir root;
    std::filesystem::create_directories(root.Path("sys/module/loop/parameters"));
    WriteFile(root.Path("sys/module/plainfile"), "");
    ScopedEnv appliance("UPDATER_ROOT", root.path());
    struct Case {
        const char *module;
        int expected;
        int expected_code;  // 0: the error record is untouched
    };
    // A module counts as loaded when its directory exists under sys/module. An empty name and a
    // name that climbs out with ".." are refused. A plain file fails as not being a directory. An
    // expected_code of 0 means the code cleared at the start of the loop was left alone.
    const Case cases[] = {
        {"loop", 1, 0},
        {"absent", 0, 0},
        {"plainfile", -1, QLIB_ERR_NOT_DIRECTORY},
        {"", -1, QLIB_ERR_BAD_ARGUMENT},
        {"../module/loop", -1, QLIB_ERR_BAD_ARGUMENT},
        {nullptr, -1, QLIB_ERR_BAD_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module == nullptr ? "NULL" : c.module);
        QLIBCErrSetCode(0);
        EXPECT_EQ(QLIBCProcModuleIsLoad(c.module), c.expected);
        EXPECT_EQ(QLIBCErrGet(), c.expected_code);
    }
}

TEST(QLIBCProcModuleIsLoad, UnreadableStatusIsAnError) {
    TempDir root;
    // "/sys/module" is a file here, so no module path below it can be examined.
    WriteFile(root.Path("sys/module"), "");
    ScopedEnv appliance("UPDATER_ROOT", root.path());
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCProcModuleIsLoad("loop"), -1);
    // The module path cannot even be examined here, and that is reported as a stat error, not as
    // an absent module.
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_STAT);
}

}  // namespace
