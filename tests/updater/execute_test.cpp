// Running a command line through the shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "updater/driver.h"

namespace {

using driver_test::Appliance;

TEST(Execute, SucceedsOnlyOnExitStatusZero) {
    struct Case {
        const char *command;
        int result;
        const char *loggedStatus;  // nullptr: nothing logged
    };
    const Case cases[] = {
        {"true", 0, nullptr},
        {"exit 3", -1, "ret = 3"},
        {"exit 255", -1, "ret = 255"},
        {"/no/such/program 2>/dev/null", -1, "ret = 127"},
        // Killed by a signal: a failure too, reported as the shell would.
        {"kill -9 $$", -1, "ret = 137"},
    };
    for (const Case &c : cases) {
        Appliance app;
        EXPECT_EQ(UPDTExecute(c.command), c.result) << c.command;
        if (c.loggedStatus == nullptr) {
            EXPECT_EQ(app.Messages(), "") << c.command;
        } else {
            const std::string line = std::string("err: execute:[0-9]+ UPDTExecute\\([0-9]+\\): ") +
                                     "failed to execute cmd=\\[[^]]*\\], " + c.loggedStatus + "\n";
            EXPECT_THAT(app.Messages(), testing::ContainsRegex(line)) << c.command;
            EXPECT_TRUE(app.Logged(std::string("cmd=[") + c.command + "]")) << c.command;
        }
    }
}

TEST(Execute, RunsTheWholeLineInTheShell) {
    Appliance app;
    const std::string out = app.Path("/tmp/out");
    const std::string command = "printf 'a b' > '" + out + "' && printf ' c' >> '" + out + "'";
    EXPECT_EQ(UPDTExecute(command.c_str()), 0);
    EXPECT_EQ(app.Read("/tmp/out"), "a b c");
}

// The exit status that the driver's own shell steps (mount, migration copy)
// act on: a command killed by a signal is not a success.
TEST(ShellStatus, ExitStatusOrTheSignalAsTheShellReportsIt) {
    Appliance app;
    EXPECT_EQ(UPDTShellStatus("true"), 0);
    EXPECT_EQ(UPDTShellStatus("exit 4"), 4);
    EXPECT_EQ(UPDTShellStatus("kill -TERM $$"), 128 + 15);
}

TEST(Execute, NoCommand) {
    Appliance app;
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

}  // namespace
