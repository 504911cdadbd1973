// Invocations the builder refuses: it says why on standard error, exits 1 and
// leaves what was there alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim_process.h"

namespace {

using sim_test::Result;
using sim_test::Simctl;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

// The error_code overloads do not throw. A failing exists() counts as missing, and a failing
// is_empty() counts as not empty.
bool MissingOrEmpty(const std::string &dir) {
    std::error_code ec;
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

// Each bad invocation must exit 1 and name the offending option or value on standard error. The
// target path must not be created, or must be left empty.
TEST(SimctlErrors, BadInvocationsAreRefused) {
    struct Case {
        std::vector<std::string> options;  // after "COMMAND DIR"
        const char *command;
        const char *complaint;
    };
    const std::vector<Case> cases = {
        {{}, "appliance", "--model"},
        {{"--model", "seven"}, "appliance", "seven"},
        {{"--model", "eight", "--bogus"}, "appliance", "--bogus"},
        {{"--model", "eight", "--build"}, "appliance", "--build"},
        {{"--model", "eight", "--datalen", "zImage=64M"}, "appliance", "zImage"},
        {{"--model", "eight", "--datalen", "kernel=10"}, "appliance", "kernel"},
        {{"--model", "eight", "--erasesize", "5000"}, "appliance", "erasesize"},
        {{"--model", "usb", "--locked"}, "appliance", "--locked"},
        {{"--model", "usb", "--grow", "zImage=1"}, "package", "--grow"},
        {{"--model", "six", "--without", "AllLib.tgz"}, "package", "AllLib.tgz"},
        {{"--model", "eight", "--link"}, "package", "--link"},
        {{"--model", "eight", "--updater", "/nonexistent/updater"}, "package", "/nonexistent/updater"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // The target is a fresh path inside the temporary directory, so any file the builder
        // wrongly made would show up there.
        std::vector<std::string> args = {c.command, dir.Path("target")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result result = Simctl(args);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
        EXPECT_TRUE(MissingOrEmpty(dir.Path("target"))) << c.complaint;
    }
}

// Both commands refuse a directory that already holds a file, and the file keeps its bytes.
TEST(SimctlErrors, NonEmptyDirectoryIsLeftAlone) {
    for (const char *command : {"appliance", "package"}) {
        TempDir dir;
        WriteFile(dir.Path("keep"), "precious");
        const Result result = Simctl({command, dir.path(), "--model", "eight"});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_EQ(ReadFile(dir.Path("keep")), "precious");
        EXPECT_NE(result.err.find("not empty"), std::string::npos) << result.err;
    }
}

// "partitions" on a directory where no appliance was built fails, saying there is none.
TEST(SimctlErrors, PartitionsOfSomethingElseIsRefused) {
    TempDir dir;
    const Result result = Simctl({"partitions", dir.path()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("no appliance"), std::string::npos) << result.err;
}

}  // namespace
