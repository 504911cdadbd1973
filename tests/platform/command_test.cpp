// Command lines: which ones start their program directly, and that the
// caller sees what the shell would have given it either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/command.h"
#include "platform/path.h"
#include "test_support/emulation.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;
using Words = std::vector<std::string>;

TEST(SimpleCommandWords, QuotedAndPlainWords) {
    struct Case {
        const char *line;
        Words words;
    };
    const Case cases[] = {
        {"/bin/rm -rf /volume1/upd@te/b@ckup", {"/bin/rm", "-rf", "/volume1/upd@te/b@ckup"}},
        {"'/bin/dd' if='/dev/mtd0' of='/a b/c;d' bs=16384", {"/bin/dd", "if=/dev/mtd0", "of=/a b/c;d", "bs=16384"}},
        {"  '/bin/echo'\t''  ", {"/bin/echo", ""}},
        {"'/bin/echo' 'it'\\''s' '$(reboot)' '\"x\"'", {"/bin/echo", "it's", "$(reboot)", "\"x\""}},
        {"/bin/echo a\\ b \\*", {"/bin/echo", "a b", "*"}},
    };
    for (const Case &c : cases) {
        const std::optional<Words> words = platform::SimpleCommandWords(c.line);
        ASSERT_TRUE(words.has_value()) << c.line;
        EXPECT_EQ(*words, c.words) << c.line;
    }
}

// Every line that asks the shell for more than starting one program.
TEST(SimpleCommandWords, LeavesEverythingElseToTheShell) {
    const char *const lines[] = {
        "",
        "   ",
        "true",                        // not an absolute program: built-in, function or PATH
        "FOO=1 /bin/env",              // assignment
        "'' /bin/true",                // empty program name
        "/bin/mkdir -p /x > /dev/null 2>&1",
        "/bin/cat </etc/passwd",
        "/bin/echo a | /bin/cat",
        "/bin/true; /bin/false",
        "/bin/true && /bin/false",
        "/bin/sleep 1 &",
        "/bin/echo $HOME",
        "/bin/echo `id`",
        "/bin/echo \"double quoted\"",
        "/bin/echo *",
        "/bin/echo ?",
        "/bin/echo [ab]",
        "/bin/echo ~",
        "/bin/echo #comment",
        "/bin/echo 'unterminated",
        "/bin/echo trailing\\",
        "/bin/echo a\nb",
        "(/bin/true)",
        "/bin/echo {a,b}",
    };
    for (const char *line : lines) {
        EXPECT_FALSE(platform::SimpleCommandWords(line).has_value()) << line;
    }
}

// The wait status, whichever way the line ran.
TEST(RunCommand, WaitStatusAsTheShellGivesIt) {
    struct Case {
        const char *line;
        bool signalled;
        int value;  // exit status or signal
    };
    const Case cases[] = {
        {"/bin/true", false, 0},
        {"'/bin/sh' -c 'exit 3'", false, 3},
        {"/bin/sh -c 'kill -KILL $$'", true, SIGKILL},
        {"exit 4", false, 4},                              // through the shell
        {"/no/such/program 2>/dev/null", false, 127},      // through the shell
        {"/no/such/program", false, 127},                  // cannot start: the shell answers
    };
    for (const Case &c : cases) {
        const int status = platform::RunCommand(c.line);
        ASSERT_NE(status, -1) << c.line;
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.line;
            EXPECT_EQ(WTERMSIG(status), c.value) << c.line;
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << c.line;
            EXPECT_EQ(WEXITSTATUS(status), c.value) << c.line;
        }
    }
}

// Each argument arrives as one word, quotes, blanks and "$" included.
TEST(RunCommand, ArgumentsArriveIntact) {
    TempDir dir;
    const std::string out = dir.Path("out");
    const std::string line = "/bin/sh -c 'printf \"%s|\" \"$@\" > \"$0\"' " + platform::ShellQuote(out) + " " +
                             platform::ShellQuote("a b") + " " + platform::ShellQuote("it's $(x)") + " ''";
    const int status = platform::RunCommand(line);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_support::ReadFile(out), "a b|it's $(x)||");
}

// An executable without "#!" cannot be started directly; the shell runs it
// as a script, as it always did.
TEST(RunCommand, ScriptWithoutInterpreterLineRunsInTheShell) {
    if (test_support::UnderEmulator()) {
        GTEST_SKIP() << "qemu-user runs posix_spawn's vfork as a fork, so a failed start shows only as exit 127";
    }
    TempDir dir;
    const std::string script = dir.Path("script");
    ASSERT_TRUE(test_support::WriteFile(script, "exit 5\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    const int status = platform::RunCommand(platform::ShellQuote(script));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

// A key typed at the terminal stops the command, not the caller; the
// caller's own handling of the signal is back afterwards.
TEST(RunCommand, InterruptStopsTheCommandNotTheCaller) {
    const int status = platform::RunCommand("/bin/sh -c 'kill -INT $PPID; kill -INT $$; exit 9'");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
