// progress-watch on a real terminal: the tool runs in a detached tmux session
// and the test reads the screen, while it writes progress lines as the
// updater does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "test_support/temp_dir.h"
#include "updater/common/report.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;
using testing::HasSubstr;
using testing::Not;

constexpr const char *kTmux = "/usr/bin/tmux";
// A screen that has not shown what the test waits for after this long means
// the tool is stuck; the test then fails instead of hanging.
constexpr std::chrono::seconds kStuckLimit{60};

std::string RunAndRead(const std::string &command) {
    std::string output;
    qlib::UniquePipe pipe(popen(command.c_str(), "r"));
    if (!pipe) {
        return output;
    }
    char buf[4096];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0) {
        output.append(buf, got);
    }
    return output;
}

std::vector<std::string> NonEmptyLines(const std::string &screen) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < screen.size()) {
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) {
            end = screen.size();
        }
        std::string line = screen.substr(start, end - start);
        if (line.find_first_not_of(' ') != std::string::npos) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

// A tmux server of this test alone (its own socket), killed at the end.
class TmuxSession {
public:
    TmuxSession(const TempDir &dir, const std::string &command)
        : tmux_(std::string(kTmux) + " -S " + platform::ShellQuote(dir.Path("tmux.sock")) + " -f " +
                platform::ShellQuote(dir.Path("tmux.conf"))) {
        // The pane stays after its command exits, so that its last screen can
        // be read.
        WriteFile(dir.Path("tmux.conf"), "set -g remain-on-exit on\n");
        started_ = std::system((tmux_ + " new-session -d -s watch -x 100 -y 20 " + platform::ShellQuote(command))
                                   .c_str()) == 0;
    }
    TmuxSession(const TmuxSession &) = delete;
    TmuxSession &operator=(const TmuxSession &) = delete;
    ~TmuxSession() {
        if (started_) {
            std::system((tmux_ + " kill-server").c_str());
        }
    }

    bool started() const { return started_; }
    // The screen and what scrolled off it (tmux scrolls a line when it marks
    // the pane dead).
    std::string Screen() const { return RunAndRead(tmux_ + " capture-pane -p -S - -t watch"); }
    // Polls the screen until it shows every one of `texts`; the last screen.
    std::string WaitForScreen(const std::vector<std::string> &texts) const {
        const auto limit = std::chrono::steady_clock::now() + kStuckLimit;
        for (;;) {
            std::string screen = Screen();
            bool all = true;
            for (const std::string &text : texts) {
                all = all && screen.find(text) != std::string::npos;
            }
            if (all || std::chrono::steady_clock::now() >= limit) {
                return screen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string tmux_;
    bool started_ = false;
};

TEST(ProgressWatchTerminal, DrawsABarRedrawnInPlace) {
    if (access(kTmux, X_OK) != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    TempDir dir;
    std::filesystem::create_directories(dir.Path("appliance/tmp"));
    std::filesystem::create_directories(dir.Path("appliance/var/log"));
    const std::string root = dir.Path("appliance");
    ScopedEnv env("UPDATER_ROOT", root);
    UPDTLogWrite("Start of the update...");

    // The shell in the pane shows the tool's exit status after it.
    const std::string watch = std::string(PROGRESS_WATCH_BIN) + " --interval 20 --root " + platform::ShellQuote(root);
    TmuxSession tmux(dir, "sh -c " + platform::ShellQuote(watch + "; echo \"exit status $?\""));
    ASSERT_TRUE(tmux.started());
    std::string screen = tmux.WaitForScreen({"waiting for an update to start"});
    ASSERT_THAT(screen, HasSubstr("waiting for an update to start"));

    UPDTProgressSet(kStageAnalysis, 10);
    screen = tmux.WaitForScreen({"analysis", "10%"});
    EXPECT_THAT(screen, HasSubstr("analysis"));
    EXPECT_THAT(screen, Not(HasSubstr("waiting")));

    UPDTProgressSet(kStagePatching, 60);
    screen = tmux.WaitForScreen({"patching", "60%"});
    const std::vector<std::string> lines = NonEmptyLines(screen);
    ASSERT_EQ(lines.size(), 1u) << screen;
    EXPECT_THAT(lines[0], HasSubstr("patching"));
    EXPECT_THAT(lines[0], HasSubstr("60%"));
    EXPECT_THAT(lines[0], HasSubstr("[#"));
    EXPECT_THAT(lines[0], HasSubstr("-]"));
    EXPECT_THAT(lines[0], Not(HasSubstr("analysis")));

    UPDTProgressSet(kStageResult, 0);
    screen = tmux.WaitForScreen({"exit status"});
    EXPECT_THAT(screen, HasSubstr("done"));
    EXPECT_THAT(screen, HasSubstr("result=0 word=upgrade_success"));
    EXPECT_THAT(screen, HasSubstr("Start of the update..."));
    EXPECT_THAT(screen, Not(HasSubstr("patching")));
    EXPECT_THAT(screen, HasSubstr("exit status 0\n"));
}

}  // namespace
