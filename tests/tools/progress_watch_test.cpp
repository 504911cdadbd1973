// progress-watch against a simulated appliance: this test process plays the
// updater, writing progress lines, the message and the update log with the
// updater's own writers, while the built tool follows them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "tool_process.h"
#include "updater/common/report.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using testing::HasSubstr;
using testing::Not;
using tools_test::ToolProcess;

constexpr const char *kWaiting = "waiting for an update to start";

class Appliance {
public:
    Appliance() : env_("UPDATER_ROOT", dir_.path()) {
        std::filesystem::create_directories(dir_.Path("tmp"));
        std::filesystem::create_directories(dir_.Path("var/log"));
    }
    const std::string &root() const { return dir_.path(); }
    std::string Path(const std::string &appliancePath) const { return dir_.path() + appliancePath; }

    // The final line a previous run left behind, written long ago.
    void LeaveOldLine(char stage, int value) const {
        UPDTProgressSet(stage, value);
        const timespec anHourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, Path(kProgressFile).c_str(), anHourAgo, 0);
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

std::vector<std::string> Watch(std::vector<std::string> options) {
    options.insert(options.begin(), PROGRESS_WATCH_BIN);
    return options;
}

std::string StageLine(const char *stage, int value) {
    return std::string("stage=") + stage + " value=" + std::to_string(value) + "\n";
}

struct Ending {
    int code;
    char stage;  // of the final line
    const char *sentence;
    std::optional<std::string> message;
};

class WatchedRunEnds : public testing::TestWithParam<Ending> {};

// The watcher is started before the run, over the final line of an earlier
// run (code 26, staging), follows every change as a plain line, and explains
// the end: result code and word, sentence, message, log tail, exit status.
TEST_P(WatchedRunEnds, FollowsTheRunAndExplainsItsResult) {
    const Ending &ending = GetParam();
    Appliance app;
    app.LeaveOldLine(kStageStaging, -26);
    for (int event = 1; event <= 7; ++event) {
        UPDTLogWrite(("event " + std::to_string(event)).c_str());
    }
    if (ending.message) {
        UPDTMessageSet(ending.message->c_str());
    }

    ToolProcess watcher(Watch({"--interval", "20"}));
    ASSERT_TRUE(watcher.WaitForErr(kWaiting)) << watcher.err();
    UPDTProgressSet(kStageAnalysis, 0);
    ASSERT_TRUE(watcher.WaitForOut(StageLine("analysis", 0))) << watcher.out();
    UPDTProgressSet(kStagePatching, 60);
    ASSERT_TRUE(watcher.WaitForOut(StageLine("patching", 60))) << watcher.out();
    UPDTProgressSet(ending.stage, -ending.code);

    EXPECT_EQ(watcher.Finish(), ending.code) << watcher.out() << watcher.err();
    const std::string &out = watcher.out();
    EXPECT_TRUE(out.starts_with(StageLine("analysis", 0))) << out;
    const char *word = UPDTResultWord(ending.code);
    EXPECT_THAT(out, HasSubstr("result=" + std::to_string(ending.code) + " " +
                               (word ? std::string("word=") + word : std::string("(no result word)")) + "\n"));
    EXPECT_THAT(out, HasSubstr(std::string(ending.sentence) + "\n"));
    if (ending.message) {
        EXPECT_THAT(out, HasSubstr("extramsg: " + *ending.message + "\n"));
    } else {
        EXPECT_THAT(out, Not(HasSubstr("extramsg")));
    }
    for (int event = 3; event <= 7; ++event) {
        EXPECT_THAT(out, HasSubstr("\tevent " + std::to_string(event) + "\n"));
    }
    EXPECT_THAT(out, Not(HasSubstr("event 2")));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WatchedRunEnds,
    testing::Values(Ending{0, kStageResult, "The update has been completed.", std::nullopt},
                    Ending{10, kStageAnalysis, "The update is not newer than the installed system.",
                           "Please upgrade to QFM 4.0 first."},
                    Ending{26, kStageStaging, "The new system archive could not be staged on the volume.",
                           "Insufficient capacity for update. Please make sure the volume has at least 12.50 MB "
                           "available."},
                    Ending{27, kStageAnalysis,
                           "The update package is not signed by a trusted key, or its files were changed.",
                           "The update package was refused: zImage does not match its hash in update.manifest."}));

// Started while a run is going on, the watcher follows it at once; with
// --from-now it ignores the line it finds and waits for the next one.
TEST(ProgressWatch, StartedDuringARunFollowsIt) {
    Appliance app;
    UPDTProgressSet(kStagePatching, 40);
    ToolProcess watcher(Watch({"--interval", "20", "--root", app.root()}));
    ASSERT_TRUE(watcher.WaitForOut(StageLine("patching", 40))) << watcher.out();
    UPDTProgressSet(kStageResult, 0);
    EXPECT_EQ(watcher.Finish(), 0);
    EXPECT_THAT(watcher.err(), Not(HasSubstr(kWaiting)));
}

TEST(ProgressWatch, FromNowIgnoresTheLineFoundAtStart) {
    Appliance app;
    UPDTProgressSet(kStagePatching, 40);
    ToolProcess watcher(Watch({"--interval", "20", "--from-now"}));
    ASSERT_TRUE(watcher.WaitForErr(kWaiting)) << watcher.err();
    UPDTProgressSet(kStagePatching, 50);
    ASSERT_TRUE(watcher.WaitForOut(StageLine("patching", 50))) << watcher.out();
    UPDTProgressSet(kStagePatching, -20);
    EXPECT_EQ(watcher.Finish(), 20);
    EXPECT_TRUE(watcher.out().starts_with(StageLine("patching", 50))) << watcher.out();
}

// A whole run may start and end between two polls and even leave the very
// line the previous run left: the rewrite of the file still counts.
TEST(ProgressWatch, RunBetweenTwoPollsWithTheSameFinalLineIsReported) {
    Appliance app;
    app.LeaveOldLine(kStageResult, 0);
    ToolProcess watcher(Watch({"--interval", "1500"}));
    ASSERT_TRUE(watcher.WaitForErr(kWaiting)) << watcher.err();
    UPDTProgressSet(kStageAnalysis, 0);
    UPDTProgressSet(kStageResult, 0);
    EXPECT_EQ(watcher.Finish(), 0) << watcher.err();
    EXPECT_THAT(watcher.out(), HasSubstr("result=0 word=upgrade_success\n"));
}

// Without an update log the result is still explained.
TEST(ProgressWatch, MissingUpdateLogIsSaid) {
    Appliance app;
    UPDTProgressSet(kStageAnalysis, 0);
    ToolProcess watcher(Watch({"--interval", "20"}));
    ASSERT_TRUE(watcher.WaitForOut(StageLine("analysis", 0))) << watcher.out();
    UPDTProgressSet(kStageAnalysis, -7);
    EXPECT_EQ(watcher.Finish(), 7);
    EXPECT_THAT(watcher.out(), HasSubstr("update log: none\n"));
}

// Escape sequences in the message or the log do not reach the user's terminal.
TEST(ProgressWatch, ControlCharactersOfTheFilesAreNotPassedOn) {
    Appliance app;
    UPDTMessageSet("\033[2Jcleared");
    UPDTLogWrite("\033]0;title\a");
    UPDTProgressSet(kStageAnalysis, 0);
    ToolProcess watcher(Watch({"--interval", "20"}));
    ASSERT_TRUE(watcher.WaitForOut(StageLine("analysis", 0))) << watcher.out();
    UPDTProgressSet(kStageAnalysis, -12);
    EXPECT_EQ(watcher.Finish(), 12);
    EXPECT_THAT(watcher.out(), HasSubstr("extramsg: ?[2Jcleared\n"));
    EXPECT_THAT(watcher.out(), HasSubstr("\t?]0;title?\n"));
    EXPECT_EQ(watcher.out().find_first_of("\033\a"), std::string::npos);
}

TEST(ProgressWatch, TimesOutWhenNoRunEnds) {
    Appliance app;
    app.LeaveOldLine(kStageResult, 0);
    ToolProcess watcher(Watch({"--interval", "20", "--timeout", "1"}));
    EXPECT_EQ(watcher.Finish(), 124);
    EXPECT_THAT(watcher.err(), HasSubstr("did not end within 1 s"));
    EXPECT_THAT(watcher.out(), Not(HasSubstr("result=")));
}

TEST(ProgressWatch, TimesOutOnARunThatStaysInProgress) {
    Appliance app;
    UPDTProgressSet(kStageStaging, 35);
    ToolProcess watcher(Watch({"--interval", "20", "--timeout", "1"}));
    EXPECT_EQ(watcher.Finish(), 124);
    EXPECT_EQ(watcher.out(), StageLine("staging", 35));
}

TEST(ProgressWatch, BadCommandLinesAreRefused) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"--interval", "0"}, {"--interval", "fast"}, {"--timeout", "-3"}, {"--bogus"}, {"extra"}, {"--root"},
    };
    for (const auto &commandLine : commandLines) {
        ToolProcess watcher(Watch(commandLine));
        EXPECT_EQ(watcher.Finish(), 125) << commandLine.front();
        EXPECT_THAT(watcher.err(), HasSubstr("progress-watch")) << commandLine.front();
    }
}

}  // namespace
