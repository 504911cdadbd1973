// A program run from an argument array with its output on a descriptor of
// the caller's: no shell between the program and its output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/proc.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;

char *Arg(const char *text) { return const_cast<char *>(text); }

class ExecvToFd : public ::testing::Test {
protected:
    // Runs `script` with sh, its output on a new file; the result of the run.
    int Run(const char *script, const char *argument = "") {
        const qlib::UniqueFd out(open(outPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        EXPECT_TRUE(out);
        char *const argv[] = {Arg("sh"), Arg("-c"), Arg(script), Arg("sh"), Arg(argument), nullptr};
        return QLIBCExecvToFd("/bin/sh", argv, out.get());
    }
    std::string Output() const { return ReadFile(outPath_); }

    TempDir dir_;
    const std::string outPath_ = dir_.Path("out");
};

TEST_F(ExecvToFd, TheOutputGoesToTheDescriptorByteForByte) {
    // Arguments reach the program as they are: nothing is expanded.
    EXPECT_EQ(Run("printf '%s\\n\\001\\377' \"$1\"; cat", "$(touch x) `y` 'q' > z"), 0);
    EXPECT_EQ(Output(), std::string("$(touch x) `y` 'q' > z\n\001\377"));  // cat read an empty input
}

TEST_F(ExecvToFd, TheExitStatusAndTheCallersEnvironmentAreKept) {
    const ScopedEnv mark("QLIB_PROC_MARK", "kept");
    EXPECT_EQ(Run("echo \"$QLIB_PROC_MARK\"; exit 7"), 7);
    EXPECT_EQ(Output(), "kept\n");
}

// The caller's own output as the descriptor (close-on-exec set on it, which
// must not close it for the program); the error output stays the caller's.
TEST_F(ExecvToFd, TheCallersOwnOutputAndErrorStreamsServeTheProgram) {
    const std::string errPath = dir_.Path("err");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            fcntl(STDOUT_FILENO, F_SETFD, FD_CLOEXEC) != 0) {
            _exit(100);
        }
        char *const argv[] = {Arg("sh"), Arg("-c"), Arg("echo out; echo err >&2; exit 3"), nullptr};
        _exit(QLIBCExecvToFd("/bin/sh", argv, STDOUT_FILENO));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(Output(), "out\n");
    EXPECT_EQ(ReadFile(errPath), "err\n");
}

TEST_F(ExecvToFd, AProgramThatCannotRunOrABadArgumentFails) {
    const qlib::UniqueFd out(open(outPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    char *const missing[] = {Arg("missing"), nullptr};
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCExecvToFd("/nonexistent/qlib-proc-missing", missing, out.get()), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CHILD);
    EXPECT_EQ(QLIBCExecvToFd("/bin/true", missing, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Output(), "");
}

}  // namespace
