// The runner of the configuration upgrade: which rows run for a previous
// build number and a boot event, and the entry that reads both.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_fixture.h"
#include "updater/driver.h"
#include "updater/upgrade/upgrade.h"

namespace {

using driver_test::Appliance;
using driver_test::KeyValues;
using testing::ElementsAre;

// Steps of test rows record that they ran.
std::vector<int> gRan;

// Each instantiation is a distinct step function that appends its id to gRan and returns its fixed
// result, so tests see both which rows ran and in what order.
template <int kId, int kResult>
int RecordingStep() {
    gRan.push_back(kId);
    return kResult;
}

class RunnerTest : public testing::Test {
protected:
    // gRan is global and outlives each test, so it is emptied before every test.
    void SetUp() override { gRan.clear(); }
    Appliance app_;
};

TEST_F(RunnerTest, DecisionRule) {
    struct Case {
        int32_t build;
        int32_t event;
        int previousBuild;
        int currentEvent;
        bool runs;
    };
    // The runner returns 0 here whether or not the step runs, because each step returns 0; only
    // gRan tells the two apart. For example, previous build 2615 runs rows of 2615 and 2616 but
    // not 2614, and a row of build 547 stays skipped for previous 552 even at kEventAll.
    const Case cases[] = {
        // Rows of build 0: the event alone decides.
        {0, kEventBeforeServiceStart, 9999, kEventBeforeServiceStart, true},
        {0, kEventBeforeServiceStart, 9999, kEventBeforeNetworkStart, false},
        {0, kEventBeforeNetworkStart, 1, kEventAll, true},
        {0, kEventBeforeSpaceAssemble, -5, kEventBeforeSpaceAssemble, true},
        // Other rows: introduced in the previous build or later, at the event.
        {2615, kEventBeforeServiceStart, 2615, kEventBeforeServiceStart, true},
        {2616, kEventBeforeServiceStart, 2615, kEventBeforeServiceStart, true},
        {2614, kEventBeforeServiceStart, 2615, kEventBeforeServiceStart, false},
        {2615, kEventBeforeServiceStart, 2615, kEventBeforeNetworkStart, false},
        {547, kEventBeforeNetworkStart, 552, kEventAll, false},
        {659, kEventBeforeServiceStart, 552, kEventAll, true},
        {1311, kEventBeforeScemdStart, 1, kEventBeforeScemdStart, true},
        // The comparison is unsigned: a negative previous build is above every build.
        {2615, kEventBeforeServiceStart, -5, kEventBeforeServiceStart, false},
        {2615, kEventBeforeServiceStart, -5, kEventAll, false},
    };
    for (const Case &c : cases) {
        // Cleared per case so the size check counts only this row.
        gRan.clear();
        // Built by brace initialisation rather than UPGRADE_ROW, the row has no name, which the
        // log shows as "(unnamed step)".
        const UPGRADE_ENTRY row{c.build, RecordingStep<1, 0>, c.event};
        EXPECT_EQ(UPDTRunUpgradeEntry(&row, c.previousBuild, c.currentEvent), 0);
        EXPECT_EQ(gRan.size(), c.runs ? 1u : 0u) << "build " << c.build << " event " << c.event << " previous "
                                                 << c.previousBuild << " at " << c.currentEvent;
    }
}

TEST_F(RunnerTest, RowsOfABuildAreAnnouncedBeforeTheyRun) {
    const UPGRADE_ENTRY row{2615, RecordingStep<1, 0>, kEventBeforeServiceStart};
    EXPECT_EQ(UPDTRunUpgradeEntry(&row, 2000, kEventBeforeServiceStart), 0);
    // The regex must match the whole log, so it requires exactly these two lines in this order:
    // the err-level announcement naming the row's build, then the info-level result.
    EXPECT_THAT(app_.Messages(), testing::MatchesRegex("err: [a-z_]+:[0-9]+ update config for version: 2615\n"
                                                       "info: [a-z_]+:[0-9]+ step \\(unnamed step\\) result 0\n"));

    // A skipped row logs nothing; a row of any build only its result.
    const UPGRADE_ENTRY skipped{1999, RecordingStep<2, 0>, kEventBeforeServiceStart};
    const UPGRADE_ENTRY anyBuild{0, RecordingStep<3, 0>, kEventBeforeServiceStart};
    // The log is removed so the next pattern sees only the two calls that follow.
    app_.Remove("/var/log/messages");
    EXPECT_EQ(UPDTRunUpgradeEntry(&skipped, 2000, kEventBeforeServiceStart), 0);
    EXPECT_EQ(UPDTRunUpgradeEntry(&anyBuild, 2000, kEventBeforeServiceStart), 0);
    // Only the build-0 row logged, and only its result; the row of build 1999, below the previous
    // 2000, logged nothing.
    EXPECT_THAT(app_.Messages(), testing::MatchesRegex("info: [a-z_]+:[0-9]+ step \\(unnamed step\\) result 0\n"));
    EXPECT_THAT(gRan, ElementsAre(1, 3));
}

TEST_F(RunnerTest, EveryStepThatRunsLogsItsNameAndResult) {
    struct Case {
        UPGRADE_ENTRY row;
        const char *line;
    };
    // UPGRADE_ROW records the step as written, and the log shows it without the surrounding
    // parentheses; those parentheses keep the comma inside the template arguments from splitting
    // the macro's arguments.
    const Case cases[] = {
        {UPGRADE_ROW(0, (RecordingStep<1, -1>), kEventBeforeServiceStart), " step (RecordingStep<1, -1>) result -1\n"},
        {UPGRADE_ROW(2615, (RecordingStep<2, 7>), kEventBeforeServiceStart), " step (RecordingStep<2, 7>) result 7\n"},
        {UPGRADE_ROW(2615, (RecordingStep<3, 0>), kEventBeforeServiceStart), " step (RecordingStep<3, 0>) result 0\n"},
    };
    for (const Case &c : cases) {
        app_.Remove("/var/log/messages");
        UPDTRunUpgradeEntry(&c.row, 2000, kEventBeforeServiceStart);
        // Negative and positive results alike are logged as the step returned them.
        EXPECT_TRUE(app_.Logged(c.line)) << app_.Messages();
    }
    // A row that does not run logs no result.
    app_.Remove("/var/log/messages");
    const UPGRADE_ENTRY skipped = UPGRADE_ROW(1999, (RecordingStep<4, 0>), kEventBeforeServiceStart);
    UPDTRunUpgradeEntry(&skipped, 2000, kEventBeforeServiceStart);
    EXPECT_FALSE(app_.Logged(" step ")) << app_.Messages();
    EXPECT_THAT(gRan, ElementsAre(1, 2, 3));
}

TEST_F(RunnerTest, StepResults) {
    struct Case {
        UPGRADE_ENTRY row;
        int result;
        const char *logged;  // nullptr: no failure line
    };
    // A negative step result makes the runner return -1 and a positive one 0. Only the failing
    // build-0 row logs a failure line, and that line names the previous build, 2000, not the row's
    // build.
    const Case cases[] = {
        {{0, RecordingStep<1, -1>, kEventBeforeServiceStart}, -1, "failed to update config for version: 2000"},
        {{0, RecordingStep<2, 7>, kEventBeforeServiceStart}, 0, nullptr},
        {{2615, RecordingStep<3, -2>, kEventBeforeServiceStart}, -1, nullptr},
        {{2615, RecordingStep<4, 1>, kEventBeforeServiceStart}, 0, nullptr},
    };
    for (const Case &c : cases) {
        app_.Remove("/var/log/messages");
        EXPECT_EQ(UPDTRunUpgradeEntry(&c.row, 2000, kEventBeforeServiceStart), c.result);
        if (c.logged != nullptr) {
            EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
        } else {
            EXPECT_FALSE(app_.Logged("failed to update config")) << app_.Messages();
        }
    }
    // Every row ran, failing or not, in case order.
    EXPECT_THAT(gRan, ElementsAre(1, 2, 3, 4));
}

TEST_F(RunnerTest, NoRowNoStep) {
    const UPGRADE_ENTRY end{0, nullptr, kEventAll};
    // A null row and a row whose step is null, the form that ends a table, are both refused with
    // -1.
    EXPECT_EQ(UPDTRunUpgradeEntry(nullptr, 2000, kEventAll), -1);
    EXPECT_EQ(UPDTRunUpgradeEntry(&end, 2000, kEventAll), -1);
}

// The version file of the release installed before, as the boot scripts pass it.
class ConfigUpgradeTest : public RunnerTest {
protected:
    // The model's defaults that the migration checks read.
    void SetUp() override {
        RunnerTest::SetUp();
        app_.Write("/etc.defaults/quilinfo.conf", KeyValues({{"maxlanport", "2"}}));
    }

    // Writes the file that every UPDTConfigUpgrade call in these tests is given as its path.
    void SetVersionFile(const std::string &content) const { app_.Write("/etc.defaults/VERSION", content); }
};

TEST_F(ConfigUpgradeTest, EventNamesAreMatchedExactly) {
    SetVersionFile(KeyValues({{"buildnumber", "2615"}}));
    // Matching is exact and case-sensitive: a missing suffix, a trailing blank, the empty name and
    // "ALL" all fail.
    for (const char *event : {"All", "before_network", "before_service_start ", "", "ALL"}) {
        app_.Remove("/var/log/messages");
        EXPECT_EQ(UPDTConfigUpgrade("/etc.defaults/VERSION", event, 1), -1) << event;
        EXPECT_TRUE(app_.Logged(std::string("bad parameters: ") + event + "\n")) << app_.Messages();
        // A refused event stops the call before the version file is read, so no build is logged.
        EXPECT_FALSE(app_.Logged("Original version number")) << event;
    }
    for (const char *event :
         {"before_network_start", "before_space_assemble", "before_scemd_start", "before_service_start", "all"}) {
        app_.Remove("/var/log/messages");
        EXPECT_EQ(UPDTConfigUpgrade("/etc.defaults/VERSION", event, 1), 0) << event;
        EXPECT_TRUE(app_.Logged(std::string("Original version number before upgrade: 2615, event: ") + event + "\n"))
            << app_.Messages();
    }
}

TEST_F(ConfigUpgradeTest, MissingParameters) {
    SetVersionFile(KeyValues({{"buildnumber", "2615"}}));
    EXPECT_EQ(UPDTConfigUpgrade(nullptr, "all", 1), -1);
    EXPECT_EQ(UPDTConfigUpgrade("", "all", 1), -1);
    EXPECT_EQ(UPDTConfigUpgrade("/etc.defaults/VERSION", nullptr, 1), -1);
    // The anchored regex demands exactly three bare "bad parameters" lines, one per call, with
    // nothing appended.
    EXPECT_THAT(app_.Messages(), testing::MatchesRegex("(err: [a-z_]+:[0-9]+ bad parameters\n){3}"));
}

TEST_F(ConfigUpgradeTest, PreviousBuildNumbers) {
    struct Case {
        std::string versionFile;  // empty: no such file
        int result;
        const char *logged;
    };
    // The build is read from leading blanks and a sign through the digits up to the first other
    // character, as " +2615" and "9999beta" show, and is logged as the file wrote it; 0 and text
    // without digits are refused.
    const Case cases[] = {
        {KeyValues({{"buildnumber", "2615"}}), 0, "Original version number before upgrade: 2615, event: all"},
        {KeyValues({{"buildnumber", "-5"}}), 0, "Original version number before upgrade: -5, event: all"},
        // A build above every row's: the steps of an old release do not run here.
        {KeyValues({{"buildnumber", "9999beta"}}), 0, "Original version number before upgrade: 9999beta, event: all"},
        {KeyValues({{"buildnumber", "0"}}), -1, "bad original version number: 0, event: all"},
        {KeyValues({{"buildnumber", "abc"}}), -1, "bad original version number: abc, event: all"},
        {KeyValues({{"buildnumber", " +2615"}}), 0, "Original version number before upgrade:  +2615, event: all"},
        // A build beyond a 32-bit int is refused, not wrapped (this one
        // would wrap to 2615).
        {KeyValues({{"buildnumber", "4294969911"}}), -1, "bad original version number: 4294969911, event: all"},
        {KeyValues({{"buildnumber", "-2147483649"}}), -1, "bad original version number: -2147483649, event: all"},
        {KeyValues({{"majorversion", "4"}}), -1, "failed to get buildnumber from /etc.defaults/VERSION"},
        {"buildnumber=\n", -1, "failed to get buildnumber from /etc.defaults/VERSION"},
        {"", -1, "failed to get buildnumber from /etc.defaults/VERSION"},
    };
    for (const Case &c : cases) {
        app_.Remove("/var/log/messages");
        // Removed every case so the case with empty content runs with no version file at all.
        app_.Remove("/etc.defaults/VERSION");
        if (!c.versionFile.empty()) {
            SetVersionFile(c.versionFile);
        }
        EXPECT_EQ(UPDTConfigUpgrade("/etc.defaults/VERSION", "all", 0), c.result) << c.versionFile;
        EXPECT_TRUE(app_.Logged(c.logged)) << app_.Messages();
        // A refused build stops before the "Original version number" line is written.
        if (c.result < 0) {
            EXPECT_FALSE(app_.Logged("Original version number")) << c.versionFile;
        }
    }
}

// A version file that cannot be read is named with the reason; one that can
// be read but holds no build number is not said to be unreadable.
TEST_F(ConfigUpgradeTest, UnreadableVersionFileSaysWhy) {
    EXPECT_EQ(UPDTConfigUpgrade("/nonexistent", "before_service_start", 1), -1);
    EXPECT_TRUE(app_.Logged("failed to get buildnumber from /nonexistent\n")) << app_.Messages();
    // The missing file is named together with the system's error text saying why it could not be
    // read.
    EXPECT_TRUE(app_.Logged("cannot read /nonexistent: No such file or directory\n")) << app_.Messages();

    app_.Remove("/var/log/messages");
    SetVersionFile(KeyValues({{"majorversion", "4"}}));
    EXPECT_EQ(UPDTConfigUpgrade("/etc.defaults/VERSION", "before_service_start", 1), -1);
    EXPECT_TRUE(app_.Logged("failed to get buildnumber from /etc.defaults/VERSION\n")) << app_.Messages();
    EXPECT_FALSE(app_.Logged("cannot read")) << app_.Messages();
}

}  // namespace
