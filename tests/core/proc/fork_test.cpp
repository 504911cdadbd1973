#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "proc_test_support.h"
#include "qlib/proc.h"
#include "test_support/temp_dir.h"

namespace {

using proc_test::Eventually;
using test_support::ReadFile;
using test_support::TempDir;

// Whether descriptors 0, 1 and 2 all refer to the null device.
bool StandardStreamsOnNull() {
    struct stat null_device {};
    if (stat("/dev/null", &null_device) != 0) {
        return false;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_rdev != null_device.st_rdev || st.st_ino != null_device.st_ino) {
            return false;
        }
    }
    return true;
}

// Leaves a process of the test without running anything of the test.
[[noreturn]] void LeaveChild(bool ok) { _exit(ok ? 0 : 1); }

TEST(QLIBCProcFork, ChildRunsWithStandardStreamsOnNull) {
    const pid_t pid = QLIBCProcFork();
    if (pid == 0) {
        LeaveChild(StandardStreamsOnNull());
    }
    ASSERT_GT(pid, 0);
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

TEST(QLIBCProcForkNoWaitChild, WorkerIsDetachedAndCallerKeepsNoChild) {
    TempDir dir;
    const std::string report = dir.Path("worker");
    const pid_t caller = getpid();
    const int result = QLIBCProcForkNoWaitChild();
    if (result == 0) {
        // The worker: tell the test who its parent is and where its streams go.
        const std::string temp = report + ".tmp";
        FILE *out = std::fopen(temp.c_str(), "w");
        bool ok = out != nullptr;
        if (ok) {
            std::fprintf(out, "%d %d\n", getppid() == caller ? 1 : 0, StandardStreamsOnNull() ? 1 : 0);
            ok = std::fclose(out) == 0 && std::rename(temp.c_str(), report.c_str()) == 0;
        }
        LeaveChild(ok);
    }
    ASSERT_EQ(result, 1);
    // The first child has been collected and the worker is not ours.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(report); }));
    EXPECT_EQ(ReadFile(report), "0 1\n");
}

}  // namespace
