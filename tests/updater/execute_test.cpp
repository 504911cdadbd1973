// Running commands from argument arrays, with their failures logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "test_support/emulation.h"
#include "updater/common/execute.h"
#include "updater/driver.h"

namespace {

using driver_test::Appliance;

TEST(Execute, SucceedsOnlyOnExitStatusZero) {
    struct Case {
        platform::Command command;
        int result;
        const char *loggedStatus;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {{"/bin/true", {}}, 0, nullptr},
        {{"/bin/sh", {"-c", "exit 3"}}, -1, "ret = 3"},
        {{"/bin/sh", {"-c", "exit 255"}}, -1, "ret = 255"},
        {{"/no/such/program", {}}, -1, "ret = -1"},
        // Killed by a signal: a failure too, reported as the shell would.
        {{"/bin/sh", {"-c", "kill -9 $$"}}, -1, "ret = 137"},
    };
    for (const Case &c : cases) {
        if (c.command.program == "/no/such/program" && test_support::UnderEmulator()) {
            continue;  // qemu-user runs posix_spawn's vfork as a fork: a failed start shows only as exit 127
        }
        Appliance app;
        const std::string line = platform::CommandLine(c.command);
        EXPECT_EQ(UPDTExecute(c.command), c.result) << line;
        if (c.loggedStatus == nullptr) {
            EXPECT_EQ(app.Messages(), "") << line;
        } else {
            const std::string pattern = std::string("err: execute:[0-9]+ UPDTExecute\\([0-9]+\\): ") +
                                        "failed to execute cmd=\\[[^]]*\\], " + c.loggedStatus + "\n";
            EXPECT_THAT(app.Messages(), testing::ContainsRegex(pattern)) << line;
            EXPECT_TRUE(app.Logged("cmd=[" + line + "]")) << line;
        }
    }
}

// Words that a shell would take for operators reach the program as they are.
TEST(Execute, RunsNoShell) {
    Appliance app;
    const std::string out = app.Path("/tmp/out");
    EXPECT_EQ(UPDTExecute({"/bin/echo", {"a b", ">", out, "&&", "$(id)"}}), 0);
    EXPECT_FALSE(app.Exists("/tmp/out"));
    std::string line;
    ASSERT_TRUE(UPDTCommandFirstLine({"/bin/echo", {"a b", ">", out}}, 64, &line));
    EXPECT_EQ(line, "a b > " + out);
}

// The exit status that the driver's own steps (mount, migration copy) act
// on: a command killed by a signal is not a success.
TEST(ShellStatus, ExitStatusOrTheSignalAsTheShellReportsIt) {
    Appliance app;
    EXPECT_EQ(UPDTShellStatus({"/bin/true", {}}), 0);
    EXPECT_EQ(UPDTShellStatus({"/bin/sh", {"-c", "exit 4"}}), 4);
    EXPECT_EQ(UPDTShellStatus({"/bin/sh", {"-c", "kill -TERM $$"}}), 128 + 15);
    if (!test_support::UnderEmulator()) {  // there a failed start shows only as exit 127
        EXPECT_EQ(UPDTShellStatus({"/no/such/program", {}}), -1);
    }
}

// The first line, as a line buffer of the given size holds it.
TEST(CommandFirstLine, CutAsALineBufferHoldsIt) {
    Appliance app;
    struct Case {
        const char *script;
        size_t buffer;
        bool ok;
        const char *line;
    };
    const Case cases[] = {
        {"printf 'first\\nsecond\\n'", 64, true, "first"},
        {"printf 'no newline'", 64, true, "no newline"},
        {"printf '123456789\\n'", 5, true, "1234"},
        {"true", 64, false, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        EXPECT_EQ(UPDTCommandFirstLine({"/bin/sh", {"-c", c.script}}, c.buffer, &line), c.ok) << c.script;
        EXPECT_EQ(line, c.line) << c.script;
    }
}

}  // namespace
