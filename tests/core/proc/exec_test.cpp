/*
 * Runs real child processes through the exec helpers and checks what each returns and what the
 * child sees. QLIBCExec passes arguments up to the first NULL and returns the child's exit status.
 * Its child starts in /, with only PATH in its environment, its standard streams on the null
 * device, and a session of its own. A child killed by a signal gives -1 with QLIB_ERR_CHILD.
 * QLIBCExecv takes an argument array, keeps the caller's environment and directory, and waits only
 * when asked. QLIBCSystem returns the raw wait status. Programs present under UPDATER_ROOT are run
 * from there. SigchldAction restores the SIGCHLD action it replaced.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "proc_test_support.h"
#include "qlib/error.h"
#include "qlib/proc.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// The parent directory does not exist, so exec of this path always fails.
constexpr const char *kMissingProgram = "/nonexistent/qlib-proc-missing";

// exec takes its argument vector as non-const strings that it never changes.
char *Arg(const char *text) { return const_cast<char *>(text); }

struct RunCase {
    const char *name;
    const char *program;
    const char *script;
    int expected;
    int expected_code;  // checked when the result is -1
};

// Under QLIBCExec, a program that cannot be run shows up as exit status 255 of the child. The same
// path under QLIBCExecv gives -1 instead. expected_code is read only for rows expecting -1.
constexpr RunCase kRunCases[] = {
    {"exit status", "/bin/sh", "exit 3", 3, 0},
    {"success", "/bin/sh", "exit 0", 0, 0},
    {"missing program", kMissingProgram, "exit 0", 255, 0},
    {"killed by a signal", "/bin/sh", "kill -9 $$", -1, QLIB_ERR_CHILD},
};

TEST(QLIBCExec, ReportsTheExitStatusOfTheProgram) {
    for (const auto &c : kRunCases) {
        SCOPED_TRACE(c.name);
        // Clearing the code first means a -1 is checked against this call's code alone.
        QLIBCErrSetCode(0);
        EXPECT_EQ(QLIBCExec(c.program, "-c", c.script, nullptr, nullptr), c.expected);
        if (c.expected == -1) {
            EXPECT_EQ(QLIBCErrGet(), c.expected_code);
        }
    }
}

TEST(QLIBCExec, ProgramIsArgumentZeroAndFirstNullEndsTheList) {
    TempDir dir;
    const std::string out = dir.Path("args");
    // Because the argument after the script is NULL, sh gets no $0 of its own. So $0 is the
    // program path and $# is 0.
    const std::string script = "echo \"$0 $#\" > " + out;
    // The fourth argument follows a NULL and is never passed: it would be $0.
    ASSERT_EQ(QLIBCExec("/bin/sh", "-c", script.c_str(), nullptr, "extra"), 0);
    EXPECT_EQ(ReadFile(out), "/bin/sh 0\n");
}

TEST(QLIBCExec, ChildSeesOnlyPathNullStreamsRootAndOwnSession) {
    TempDir dir;
    ScopedEnv extra("QLIB_PROC_EXTRA", "visible-to-the-caller-only");
    const std::string out = dir.Path("child");
    // $0 is the output path passed as the argument after the script. Field 6 of /proc/$$/stat is
    // the session id, and it equals $$ only for a session leader. read hits end of input at once
    // when stdin is the null device.
    constexpr const char *kScript =
        "tr '\\0' '\\n' < /proc/$$/environ > \"$0.env\"\n"
        "fd0=$(readlink /proc/$$/fd/0); fd1=$(readlink /proc/$$/fd/1); fd2=$(readlink /proc/$$/fd/2)\n"
        "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
        "if read line; then input=data; else input=eof; fi\n"
        "{ echo \"cwd=$(pwd)\"; echo \"stdin=$input\"; echo \"fds=$fd0 $fd1 $fd2\";\n"
        "  [ \"$sid\" = \"$$\" ] && echo leader=yes; } > \"$0.state\"\n";
    ASSERT_EQ(QLIBCExec("/bin/sh", "-c", kScript, out.c_str(), nullptr), 0);

    // The environment holds PATH alone, with the caller's value, so QLIB_PROC_EXTRA set above does
    // not reach the child.
    EXPECT_EQ(ReadFile(out + ".env"), std::string("PATH=") + std::getenv("PATH") + "\n");
    EXPECT_EQ(ReadFile(out + ".state"),
              "cwd=/\n"
              "stdin=eof\n"
              "fds=/dev/null /dev/null /dev/null\n"
              "leader=yes\n");
}

// Sets the action of SIGCHLD for one test and puts the old one back.
class SigchldAction {
public:
    SigchldAction(void (*handler)(int), int flags) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        // The previous action goes into saved_ so the destructor can put it back.
        sigaction(SIGCHLD, &action, &saved_);
    }
    ~SigchldAction() { sigaction(SIGCHLD, &saved_, nullptr); }
    // Passing no new action only reads the current one.
    static struct sigaction Current() {
        struct sigaction current {};
        sigaction(SIGCHLD, nullptr, &current);
        return current;
    }

private:
    struct sigaction saved_ {};
};

TEST(QLIBCExec, DiscardedChildStatusIsKeptOrReportedAsZero) {
    struct Case {
        const char *name;
        void (*handler)(int);
        int expected;
    };
    // With SA_NOCLDWAIT alone the flag is cleared for the run and the status
    // arrives; an ignored SIGCHLD makes Linux drop it all the same, which
    // reads as 0.
    const Case cases[] = {
        {"default action with SA_NOCLDWAIT", SIG_DFL, 3},
        {"ignored with SA_NOCLDWAIT", SIG_IGN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SigchldAction action(c.handler, SA_NOCLDWAIT);
        EXPECT_EQ(QLIBCExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), c.expected);
        const struct sigaction after = SigchldAction::Current();
        // SA_NOCLDWAIT is set again after the run, and the handler is the one the test installed.
        EXPECT_NE(after.sa_flags & SA_NOCLDWAIT, 0);
        EXPECT_EQ(after.sa_handler, c.handler);
    }
}

TEST(QLIBCExec, RunsTheAppliancesOwnProgramWhereItHasOne) {
    TempDir root;
    const std::string stub = root.Path("usr/quil/bin/qlibproc-stub");
    WriteFile(stub, "#!/bin/sh\nexit 9\n");
    // Without the execute bit, the stub under the root could not be run.
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    ScopedEnv appliance("UPDATER_ROOT", root.path());
    // Exit status 9 shows that the copy under UPDATER_ROOT ran, not a host program of that path.
    EXPECT_EQ(QLIBCExec("/usr/quil/bin/qlibproc-stub", nullptr, nullptr, nullptr, nullptr), 9);
    // Programs the appliance does not hold are the host's.
    EXPECT_EQ(QLIBCExec("/bin/sh", "-c", "exit 2", nullptr, nullptr), 2);
}

TEST(QLIBCExecv, WaitsAndReportsTheExitStatus) {
    char *const exit_five[] = {Arg("sh"), Arg("-c"), Arg("exit 5"), nullptr};
    // The last argument 1 makes the call wait, and it returns the exit status 5.
    EXPECT_EQ(QLIBCExecv("/bin/sh", exit_five, 1), 5);

    // A program that cannot be run ends the child abnormally.
    char *const missing[] = {Arg("missing"), nullptr};
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCExecv(kMissingProgram, missing, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CHILD);
}

TEST(QLIBCExecv, KeepsTheCallersEnvironmentAndDirectory) {
    TempDir dir;
    ScopedEnv mark("QLIB_PROC_MARK", "kept");
    const std::string out = dir.Path("state");
    char *const argv[] = {Arg("sh"), Arg("-c"), Arg("echo \"$QLIB_PROC_MARK $(pwd)\" > \"$0\""), Arg(out.c_str()),
                          nullptr};
    ASSERT_EQ(QLIBCExecv("/bin/sh", argv, 1), 0);
    // The directory is the caller's own, unlike the / that QLIBCExec gives its child.
    EXPECT_EQ(ReadFile(out), "kept " + std::filesystem::current_path().string() + "\n");
}

TEST(QLIBCExecv, WithoutWaitReturnsAtOnceAndLeavesTheChildToTheCaller) {
    TempDir dir;
    const std::string out = dir.Path("done");
    char *const argv[] = {Arg("sh"), Arg("-c"), Arg("echo ran > \"$0\"; exit 7"), Arg(out.c_str()), nullptr};
    // Without waiting, the call returns 0 before the child's status is known. The child stays
    // unreaped until the waitpid below, and the file is read only after that, so its contents are
    // complete.
    ASSERT_EQ(QLIBCExecv("/bin/sh", argv, 0), 0);
    int wait_status = 0;
    const pid_t child = waitpid(-1, &wait_status, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 7);
    EXPECT_EQ(ReadFile(out), "ran\n");
}

TEST(QLIBCSystem, ReturnsTheShellsWaitStatus) {
    TempDir dir;
    const std::string marker = dir.Path("marker");
    const std::string touch = "touch " + marker;
    EXPECT_EQ(QLIBCSystem(touch.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(marker));

    // The value is a wait status, so the exit code 3 has to be taken out with WEXITSTATUS.
    const int status = QLIBCSystem("exit 3");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    // A null command gives 0 in this wrapper.
    EXPECT_EQ(QLIBCSystem(nullptr), 0);
}

}  // namespace
