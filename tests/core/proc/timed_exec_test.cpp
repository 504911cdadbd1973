/*
 * Tests QLIBCProcTimedExecWithEnv, which runs a program with a null-terminated argument list under
 * a time-out in seconds and returns the program's exit status. A time-out, a death by signal or a
 * bad argument gives -1 with an error code set. A program that cannot be run shows up as exit
 * status 255. Some tests have /bin/sh write into a TempDir file so the test can read back a pid or
 * what the shell saw. The last test checks that the caller's SIGCHLD action and open descriptor
 * count are unchanged by the call.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "proc_test_support.h"
#include "qlib/error.h"
#include "qlib/proc.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

// Arguments passed after the program name at most.
constexpr int kMaxArguments = 30;

TEST(QLIBCProcTimedExecWithEnv, ReportsTheExitStatusWithinTheTimeOut) {
    struct Case {
        const char *name;
        const char *program;
        const char *script;
        int expected;
        int expected_code;  // checked when the result is -1
    };
    // A missing program yields 255 rather than -1, and only the signal case sets QLIB_ERR_CHILD.
    const Case cases[] = {
        {"exit status", "/bin/sh", "exit 4", 4, 0},
        {"missing program", "/nonexistent/qlib-proc-missing", "exit 0", 255, 0},
        {"killed by a signal", "/bin/sh", "kill -9 $$", -1, QLIB_ERR_CHILD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QLIBCErrSetCode(0);
        // A time-out of one second leaves plenty of time for these programs.
        EXPECT_EQ(QLIBCProcTimedExecWithEnv(1, c.program, "-c", c.script, nullptr), c.expected);
        if (c.expected == -1) {
            EXPECT_EQ(QLIBCErrGet(), c.expected_code);
        }
    }
}

TEST(QLIBCProcTimedExecWithEnv, RejectsBadArguments) {
    struct Case {
        const char *name;
        unsigned long timeout;
        const char *program;
    };
    const Case cases[] = {
        {"no time-out", 0, "/bin/true"},
        {"no program", 1, nullptr},
        {"empty program", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QLIBCErrSetCode(0);
        // A time-out of 0, a null program and an empty program are each refused with the same
        // error code.
        EXPECT_EQ(QLIBCProcTimedExecWithEnv(c.timeout, c.program, nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
}

TEST(QLIBCProcTimedExecWithEnv, KillsAProgramThatOutlivesTheTimeOut) {
    TempDir dir;
    const std::string pid_file = dir.Path("pid");
    QLIBCErrSetCode(0);
    // The shell writes its own pid into the file passed as $0 and then execs sleep under that same
    // pid. The file therefore names the very process the time-out must end.
    EXPECT_EQ(QLIBCProcTimedExecWithEnv(1, "/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.c_str(),
                                        nullptr),
              -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_TIMEOUT);
    const pid_t pid = std::stoi(ReadFile(pid_file));
    // Killed and reaped: nothing of it is left.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(QLIBCProcTimedExecWithEnv, PassesTheCallersEnvironmentAndAtMostThirtyArguments) {
    TempDir dir;
    ScopedEnv mark("QLIB_PROC_MARK", "kept");
    const std::string out = dir.Path("out");
    // "-c", the script and $0 come first; all the rest are positional.
    const char *x = "x";
    // Well over thirty arguments follow the program, but only the first 30 are passed. sh takes
    // "-c", the script and $0 from them, which leaves 27 positional ones for $#. The variable set
    // by ScopedEnv must also reach the child.
    ASSERT_EQ(QLIBCProcTimedExecWithEnv(2, "/bin/sh", "-c", "echo \"$QLIB_PROC_MARK $#\" > \"$0\"", out.c_str(), x, x,
                                        x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x,
                                        x, x, x, x, x, x, x, x, x, nullptr),
              0);
    EXPECT_EQ(ReadFile(out), "kept " + std::to_string(kMaxArguments - 3) + "\n");
}

int gCallerHandlerCalls = 0;
// This is the caller's own handler, installed below with SA_NOCLDWAIT. The test looks for its
// address once the call is over.
void CallerHandler(int) { ++gCallerHandlerCalls; }

TEST(QLIBCProcTimedExecWithEnv, RestoresTheCallersSigchldActionAndClosesItsPipe) {
    struct sigaction mine {};
    mine.sa_handler = CallerHandler;
    sigemptyset(&mine.sa_mask);
    // SA_NOCLDWAIT asks the kernel not to keep the exit statuses of children.
    mine.sa_flags = SA_NOCLDWAIT;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGCHLD, &mine, &saved), 0);
    // Counted before the call; the same count afterwards shows the call closed every descriptor it
    // opened, its pipe included.
    const int descriptors = proc_test::OpenDescriptorCount();

    // The discard flag does not hide the status during the run.
    const int result = QLIBCProcTimedExecWithEnv(2, "/bin/sh", "-c", "exit 6", nullptr);

    struct sigaction after {};
    // Restoring the saved action also hands back the action in force after the call, which must
    // still be the test's handler and flags.
    sigaction(SIGCHLD, &saved, &after);
    EXPECT_EQ(result, 6);
    EXPECT_EQ(after.sa_handler, &CallerHandler);
    EXPECT_NE(after.sa_flags & SA_NOCLDWAIT, 0);
    EXPECT_EQ(proc_test::OpenDescriptorCount(), descriptors);
}

}  // namespace
