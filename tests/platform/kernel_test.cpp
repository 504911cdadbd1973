#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// Records every MTD driver buffer call that would have reached the kernel.
std::vector<std::pair<long, long>> gKernelCalls;

long RecordKernelCall(long number, long argument) {
    gKernelCalls.emplace_back(number, argument);
    return 0;
}

class MtdDriverBufferCall : public ::testing::Test {
protected:
    void SetUp() override {
        gKernelCalls.clear();
        previous_ = platform::SetMtdDriverBufferCall(RecordKernelCall);
    }
    void TearDown() override { platform::SetMtdDriverBufferCall(previous_); }

private:
    platform::KernelCall previous_ = nullptr;
};

// On a simulated appliance the answer comes from its settings alone; the
// kernel of the machine that runs the simulation (whose number 405 may be
// clock_adjtime64, under qemu-user for a 32-bit ARM build) is never asked.
TEST_F(MtdDriverBufferCall, SimulatedApplianceNeverReachesTheKernel) {
    struct Case {
        const char *conf;
        bool reserve;
        int result;
        int err;
    };
    const Case cases[] = {
        {"", true, 0, 0},
        {"", false, 0, 0},
        {"reserve_errno=\"12\"\n", true, -1, ENOMEM},
        {"reserve_errno=\"12\"\n", false, 0, 0},
        {"release_errno=\"5\"\n", false, -1, EIO},
        {"reserve_errno=\"38\"\nrelease_errno=\"38\"\n", true, -1, ENOSYS},
        // A value that is no errno fails the call as a bad setting: junk
        // does not read as "no failure", nor 4294967301 as EIO (5).
        {"reserve_errno=\"4294967301\"\n", true, -1, EINVAL},
        {"reserve_errno=\"abc\"\n", true, -1, EINVAL},
        {"release_errno=\"5x\"\n", false, -1, EINVAL},
        {"release_errno=\"-5\"\n", false, -1, EINVAL},
        {"release_errno=\"0\"\n", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.conf) + (c.reserve ? " reserve" : " release"));
        TempDir root;
        test_support::WriteFile(root.Path("sim/mtdbuffer.conf"), c.conf);
        ScopedEnv env("UPDATER_ROOT", root.path());
        errno = 0;
        EXPECT_EQ(platform::MtdDriverBuffer(c.reserve), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, c.err);
        }
    }
    EXPECT_TRUE(gKernelCalls.empty());
}

// A kernel that numbers 405 as clock_adjtime64 (this machine's, also under
// qemu-user) has no such buffer: ENOSYS, and the call is not issued.
TEST_F(MtdDriverBufferCall, NotIssuedWhereTheNumberMeansAnotherCall) {
    ScopedEnv env("UPDATER_ROOT", "");
    errno = 0;
    EXPECT_EQ(platform::MtdDriverBuffer(true), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_TRUE(gKernelCalls.empty());
}

TEST(KernelMayHaveMtdDriverBuffer, OnlyKernelsBeforeTheTime64Calls) {
    struct Case {
        const char *release;
        bool may;
    };
    const Case cases[] = {
        {"2.6.33.2", true},      {"3.10.108-arm", true}, {"4.19.0", true},     {"5.0.21", true},
        {"5.1.0", false},        {"5.10.0-28-armmp", false}, {"6.1.0-13-armmp-lpae", false},
        {"6.18.44-fc-v1607", false}, {"10.0", false},   {"", true},           {"unknown", true},
        {"5", true},             {"5.x", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::KernelMayHaveMtdDriverBuffer(c.release), c.may) << c.release;
    }
}

}  // namespace
