/*
 * Exercises the process lookups QLIBCPs, QLIBCProcIsProcAlive, QLIBCProcIsRunning and
 * QLIBCProcKill against child processes started through Sleeper. Each child's command line carries
 * a token from UniqueToken, and the tests expect that only those children match it. Each test
 * asserts Started before any lookup, then checks the counts and pids that come back. QLIBCPs
 * matches the name anywhere in a command line and fills at most the given number of pid slots, yet
 * returns the full count. The kill tests reap each child to see which signal ended it.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "proc_test_support.h"
#include "qlib/error.h"
#include "qlib/proc.h"

namespace {

using proc_test::Sleeper;
using proc_test::UniqueToken;

TEST(QLIBCPs, AbsentNameFindsNothingAndLeavesNoTemporaryFile) {
    const std::string token = UniqueToken();
    // -7 is a value no process id takes, so a slot still holding it after the call was never
    // written.
    int pids[4] = {-7, -7, -7, -7};
    EXPECT_EQ(QLIBCPs(token.c_str(), pids, 4), 0);
    EXPECT_EQ(pids[0], -7);
    // Even when nothing matched, no listing file keyed on this test's own pid may be left behind
    // once the call returns.
    EXPECT_FALSE(std::filesystem::exists("/tmp/tempQLIBCPs" + std::to_string(getpid())));
}

TEST(QLIBCPs, FindsProcessesByTheirCommandLine) {
    const std::string token = UniqueToken();
    Sleeper sleeper("idle-" + token);
    ASSERT_TRUE(sleeper.Started());
    int pids[4] = {-7, -7, -7, -7};
    // The child's argv0 is "idle-<token>", so the token matches as a substring and exactly one
    // slot is filled, while slot 1 keeps -7.
    EXPECT_EQ(QLIBCPs(token.c_str(), pids, 4), 1);
    EXPECT_EQ(pids[0], sleeper.pid());
    EXPECT_EQ(pids[1], -7);
    // The rest of the command line is part of the line too.
    EXPECT_EQ(QLIBCPs(("idle-" + token + " 60").c_str(), pids, 4), 1);
}

TEST(QLIBCPs, CountsBeyondTheSlotsItFills) {
    const std::string token = UniqueToken();
    Sleeper first("idle-" + token);
    Sleeper second("idle-" + token);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    int pids[2] = {-7, -7};
    // There are two matches but room for only one. The return is the full count of 2 and only
    // pids[0] is written. Which sleeper lands there is not fixed, so either is accepted.
    EXPECT_EQ(QLIBCPs(token.c_str(), pids, 1), 2);
    EXPECT_TRUE(pids[0] == first.pid() || pids[0] == second.pid()) << pids[0];
    EXPECT_EQ(pids[1], -7);
}

TEST(QLIBCPs, IgnoresSearchesForTheName) {
    struct Case {
        const char *prefix;
        const char *suffix;
        int found;
    };
    // "idle <token>" is found once. "grep <token>" and "grep '<token>'" count as 0, because a
    // command line that searches for the name is skipped. QLIBCPs and QLIBCProcIsProcAlive must
    // agree on each case.
    const Case cases[] = {
        {"idle ", "", 1},
        {"grep ", "", 0},
        {"grep '", "'", 0},
    };
    for (const auto &c : cases) {
        const std::string token = UniqueToken();
        const std::string argv0 = c.prefix + token + c.suffix;
        SCOPED_TRACE(argv0);
        Sleeper sleeper(argv0);
        ASSERT_TRUE(sleeper.Started());
        // A null array with zero slots still returns the count, so a caller can ask how many match
        // without storing pids.
        EXPECT_EQ(QLIBCPs(token.c_str(), nullptr, 0), c.found);
        EXPECT_EQ(QLIBCProcIsProcAlive(token.c_str()), c.found);
    }
}

TEST(QLIBCPs, NameMayHoldShellCharacters) {
    // The token ends in quotes, a semicolon and a touch command. It must match as plain text, and
    // the file named in it must not appear afterwards.
    const std::string token = UniqueToken() + "';touch /tmp/qlibproc-injected;'";
    Sleeper sleeper("idle " + token);
    ASSERT_TRUE(sleeper.Started());
    EXPECT_EQ(QLIBCPs(token.c_str(), nullptr, 0), 1);
    EXPECT_EQ(QLIBCProcIsRunning(token.c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists("/tmp/qlibproc-injected"));
}

TEST(QLIBCProcIsProcAlive, TellsWhetherAProcessCarriesTheName) {
    const std::string token = UniqueToken();
    EXPECT_EQ(QLIBCProcIsProcAlive(token.c_str()), 0);
    Sleeper sleeper("idle-" + token);
    ASSERT_TRUE(sleeper.Started());
    EXPECT_EQ(QLIBCProcIsProcAlive(token.c_str()), 1);

    // The error code is cleared first, so the check below sees only what the null-name call sets.
    QLIBCErrSetCode(0);
    EXPECT_EQ(QLIBCProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(QLIBCProcIsRunning, SkipsEveryLineThatMentionsGrep) {
    struct Case {
        const char *prefix;
        int running;
    };
    // "zgrep -e" holds grep within it, and the test expects it to be skipped just like plain grep.
    const Case cases[] = {
        {"idle ", 1},
        {"grep ", 0},
        {"zgrep -e ", 0},
    };
    for (const auto &c : cases) {
        const std::string token = UniqueToken();
        SCOPED_TRACE(c.prefix);
        // This is checked before the sleeper starts, so a later 1 can only come from that child.
        EXPECT_EQ(QLIBCProcIsRunning(token.c_str()), 0);
        Sleeper sleeper(c.prefix + token);
        ASSERT_TRUE(sleeper.Started());
        EXPECT_EQ(QLIBCProcIsRunning(token.c_str()), c.running);
    }
}

TEST(QLIBCProcIsRunning, FindsThisTestProgram) {
    const std::string own = proc_test::CommandLineOf(getpid());
    // The program path is this process's command line up to its first space, and the process must
    // find itself by that path.
    const std::string program = own.substr(0, own.find(' '));
    EXPECT_EQ(QLIBCProcIsRunning(program.c_str()), 1);
}

TEST(QLIBCProcKill, EndsTheProcessesFoundByName) {
    struct Case {
        const char *name;
        int force;
        bool ignores_term;
        int expected_signal;
    };
    // With force 0 the child ends by SIGTERM and with force 1 by SIGKILL. A child that ignores
    // SIGTERM is expected to end by SIGKILL even with force 0.
    const Case cases[] = {
        {"terminated", 0, false, SIGTERM},
        {"forced", 1, false, SIGKILL},
        {"killed after ignoring SIGTERM", 0, true, SIGKILL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = UniqueToken();
        Sleeper sleeper("idle-" + token, c.ignores_term);
        ASSERT_TRUE(sleeper.Started());
        EXPECT_EQ(QLIBCProcKill(token.c_str(), c.force), 1);
        // Reap returns the child's wait status, which WIFSIGNALED and WTERMSIG then decode.
        const int wait_status = sleeper.Reap();
        ASSERT_TRUE(WIFSIGNALED(wait_status));
        EXPECT_EQ(WTERMSIG(wait_status), c.expected_signal);
    }
}

TEST(QLIBCProcKill, CountsTheProcessesSignalled) {
    const std::string token = UniqueToken();
    Sleeper first("idle-" + token);
    Sleeper second("idle-" + token);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    // With force 1 both sleepers are signalled, and the return counts them: 2.
    EXPECT_EQ(QLIBCProcKill(token.c_str(), 1), 2);
    EXPECT_TRUE(WIFSIGNALED(first.Reap()));
    EXPECT_TRUE(WIFSIGNALED(second.Reap()));
}

TEST(QLIBCProcKill, NothingFoundOrNoName) {
    EXPECT_EQ(QLIBCProcKill(UniqueToken().c_str(), 0), 0);
    QLIBCErrSetCode(0);
    // No match gives 0, while a null name gives -1 with QLIB_ERR_BAD_ARGUMENT, so callers can tell
    // the two apart.
    EXPECT_EQ(QLIBCProcKill(nullptr, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

}  // namespace
