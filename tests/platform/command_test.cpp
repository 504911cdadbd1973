// Commands run from argument arrays: every argument arrives as one word, the
// caller sees the wait status, streams go where the caller says, and the
// quoted line for the logs stands for the same words.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/include/qlib/base/raii.h"
#include "platform/command.h"
#include "platform/path.h"
#include "test_support/emulation.h"
#include "test_support/temp_dir.h"

namespace {

using platform::Command;
using platform::CommandStreams;
using test_support::TempDir;

TEST(RunCommand, WaitStatusOfTheProgram) {
    struct Case {
        Command command;
        bool signalled;
        int value;  // exit status or signal
    };
    const Case cases[] = {
        {{"/bin/true", {}}, false, 0},
        {{"/bin/sh", {"-c", "exit 3"}}, false, 3},
        {{"/bin/sh", {"-c", "kill -KILL $$"}}, true, SIGKILL},
    };
    for (const Case &c : cases) {
        const std::string line = platform::CommandLine(c.command);
        const int status = platform::RunCommand(c.command);
        ASSERT_NE(status, -1) << line;
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << line;
            EXPECT_EQ(WTERMSIG(status), c.value) << line;
            EXPECT_EQ(platform::CommandExitStatus(status), 128 + c.value) << line;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << line;
            EXPECT_EQ(WEXITSTATUS(status), c.value) << line;
            EXPECT_EQ(platform::CommandExitStatus(status), c.value) << line;
        }
    }
}

// A program that cannot be started: no process, and no shell that would
// read the name as a command line.
TEST(RunCommand, ProgramThatCannotStart) {
    if (test_support::UnderEmulator()) {
        GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a failed start shows only as exit 127";
    }
    TempDir dir;
    const std::string script = dir.Path("script");
    ASSERT_TRUE(test_support::WriteFile(script, "touch " + dir.Path("ran") + "\n"));  // no "#!" line
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    for (const std::string &program : {std::string("/no/such/program"), script}) {
        EXPECT_EQ(platform::RunCommand({program, {}}), -1) << program;
        EXPECT_EQ(platform::CommandExitStatus(-1), -1);
    }
    EXPECT_NE(access(dir.Path("ran").c_str(), F_OK), 0);
}

// Each argument arrives as one word: blanks, quotes, "$", ";", ">" and empty
// words included; nothing is expanded or redirected.
TEST(RunCommand, ArgumentsArriveIntact) {
    TempDir dir;
    const std::string out = dir.Path("out");
    const Command command{"/bin/sh",
                          {"-c", "printf '%s|' \"$@\" > \"$0\"", out, "a b", "it's $(x)", "", "; rm -rf /", "> f", "*"}};
    const int status = platform::RunCommand(command);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_support::ReadFile(out), "a b|it's $(x)||; rm -rf /|> f|*|");
    EXPECT_NE(access(dir.Path("f").c_str(), F_OK), 0);
}

// The quoted line, fed to a shell, gives the program the same words.
TEST(CommandLine, QuotesEveryWord) {
    TempDir dir;
    const Command command{"/bin/echo", {"a b", "it's", "$(reboot)", "", "x;y"}};
    EXPECT_EQ(platform::CommandLine(command), "'/bin/echo' 'a b' 'it'\\''s' '$(reboot)' '' 'x;y'");
    std::string fromShell;
    ASSERT_EQ(platform::RunCommandCapture({"/bin/sh", {"-c", platform::CommandLine(command)}}, &fromShell), 0);
    std::string direct;
    ASSERT_EQ(platform::RunCommandCapture(command, &direct), 0);
    EXPECT_EQ(fromShell, direct);
    EXPECT_EQ(direct, "a b it's $(reboot)  x;y\n");
}

// Standard output to a descriptor the caller opened, standard input from
// one, and a quiet command's complaints go nowhere.
TEST(RunCommand, StreamsGoWhereTheCallerSays) {
    TempDir dir;
    ASSERT_TRUE(test_support::WriteFile(dir.Path("in"), "from the input\n"));
    const qlib::UniqueFd in(open(dir.Path("in").c_str(), O_RDONLY | O_CLOEXEC));
    const qlib::UniqueFd out(open(dir.Path("out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(in && out);
    CommandStreams streams;
    streams.input = in.get();
    streams.output = out.get();
    ASSERT_EQ(platform::RunCommand({"/bin/cat", {}}, streams), 0);
    EXPECT_EQ(test_support::ReadFile(dir.Path("out")), "from the input\n");

    // Standard error of a quiet command: a pipe would show what reached it.
    std::string captured;
    CommandStreams quiet;
    quiet.quiet = true;
    const int status = platform::RunCommandCapture({"/bin/sh", {"-c", "echo out; echo err >&2; exit 2"}}, &captured,
                                                   quiet);
    EXPECT_EQ(platform::CommandExitStatus(status), 2);
    EXPECT_EQ(captured, "out\n");
}

// Input larger than a pipe holds reaches the command whole while its output
// is read; a command that stops reading early does not stop the caller.
TEST(RunCommandCapture, GivesInputAndTakesOutput) {
    std::string input(1 << 20, 'x');
    input[12345] = 'y';
    std::string output;
    ASSERT_EQ(platform::RunCommandCapture({"/usr/bin/wc", {"-c"}}, &output, {}, input), 0);
    EXPECT_EQ(output, std::to_string(input.size()) + "\n");
    ASSERT_EQ(platform::RunCommandCapture({"/bin/cat", {}}, &output, {}, input), 0);
    EXPECT_EQ(output, input);
    const int status = platform::RunCommandCapture({"/usr/bin/head", {"-c", "3"}}, &output, {}, input);
    EXPECT_EQ(platform::CommandExitStatus(status), 0);
    EXPECT_EQ(output, "xxx");
}

// A key typed at the terminal stops the command, not the caller; the
// caller's own handling of the signal is back afterwards.
TEST(RunCommand, InterruptStopsTheCommandNotTheCaller) {
    const int status = platform::RunCommand({"/bin/sh", {"-c", "kill -INT $PPID; kill -INT $$; exit 9"}});
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// With a simulated appliance, the appliance's own program runs in place of
// the host's, and the log line names the one that ran.
TEST(RunCommand, TheAppliancesProgramRuns) {
    TempDir root;
    ASSERT_EQ(mkdir(root.Path("bin").c_str(), 0755), 0);
    ASSERT_TRUE(test_support::WriteFile(root.Path("bin/hello"), "#!/bin/sh\necho appliance \"$@\"\n"));
    ASSERT_EQ(chmod(root.Path("bin/hello").c_str(), 0755), 0);
    test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    std::string output;
    ASSERT_EQ(platform::RunCommandCapture({"/bin/hello", {"x"}}, &output), 0);
    EXPECT_EQ(output, "appliance x\n");
    EXPECT_EQ(platform::CommandLine({"/bin/hello", {"x"}}), "'" + root.Path("bin/hello") + "' 'x'");
}

}  // namespace

namespace {

// A program that prints one line on each stream.
const Command kBothStreams{"/bin/sh", {"-c", "echo out; echo err >&2"}};

// With a children's output set, what a command leaves on the caller's
// streams goes there; a stream the caller gives or silences goes where it
// says, and a captured output stays in its pipe.
TEST(ChildrenOutput, TakesTheStreamsTheCallerLeaves) {
    TempDir dir;
    struct Case {
        const char *name;
        bool capture;
        bool giveOutput;
        bool quiet;
        const char *children;  // what the children's output holds after
        const char *given;     // what the given output holds
        const char *captured;
    } cases[] = {
        {"both left", false, false, false, "out\nerr\n", "", ""},
        {"output given", false, true, false, "err\n", "out\n", ""},
        {"quiet", false, false, true, "", "", ""},
        {"captured", true, false, false, "err\n", "", "out\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string childrenPath = dir.Path(std::string("children-") + c.name);
        const std::string givenPath = dir.Path(std::string("given-") + c.name);
        qlib::UniqueFd given(open(givenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(given);
        std::string captured;
        {
            const platform::ChildrenOutputScope scope(
                qlib::UniqueFd(open(childrenPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)));
            ASSERT_GE(platform::ChildrenOutput(), 0);
            CommandStreams streams;
            streams.output = c.giveOutput ? given.get() : -1;
            streams.quiet = c.quiet;
            const int status = c.capture ? platform::RunCommandCapture(kBothStreams, &captured, streams)
                                         : platform::RunCommand(kBothStreams, streams);
            EXPECT_EQ(platform::CommandExitStatus(status), 0);
        }
        EXPECT_EQ(platform::ChildrenOutput(), -1);
        EXPECT_EQ(test_support::ReadFile(childrenPath), c.children);
        EXPECT_EQ(test_support::ReadFile(givenPath), c.given);
        EXPECT_EQ(captured, c.captured);
    }
}

// Relayed into the system log: every line, the last one without its newline
// too, once the holder ends.
TEST(ChildrenOutput, RelayedIntoTheSystemLog) {
    TempDir dir;
    ASSERT_TRUE(test_support::WriteFile(dir.Path("var/log/messages"), ""));
    const test_support::ScopedEnv root("UPDATER_ROOT", dir.path());
    {
        const platform::ChildrenOutputToLog relay;
        ASSERT_GE(platform::ChildrenOutput(), 0);
        EXPECT_EQ(platform::CommandExitStatus(platform::RunCommand(kBothStreams)), 0);
        EXPECT_EQ(platform::CommandExitStatus(platform::RunCommand({"/bin/printf", {"last"}})), 0);
    }
    EXPECT_EQ(platform::ChildrenOutput(), -1);
    EXPECT_EQ(test_support::ReadFile(dir.Path("var/log/messages")), "info: out\ninfo: err\ninfo: last\n");
}

}  // namespace
