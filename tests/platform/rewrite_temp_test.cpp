// The temporary files of rewrites: one pattern, stale ones removed by the
// next rewrite of the same file, nothing else touched; and what a rewrite
// takes from its target.
#include "platform/rewrite_temp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using platform::RewriteTarget;
using platform::RewriteTemp;
using test_support::ReadFile;
using test_support::TempDir;
using test_support::WriteFile;

std::set<std::string> Names(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(RewriteTempName, OnlyTheExactPatternOfTheFile) {
    struct Case {
        const char *entry;
        bool temp;
    };
    const Case cases[] = {
        {"quilinfo.conf.tmp-rewrite.aZ09xY", true},  {"quilinfo.conf.tmp-rewrite.aZ09x", false},
        {"quilinfo.conf.tmp-rewrite.aZ09xYz", false}, {"quilinfo.conf.tmp-rewrite.aZ0-xY", false},
        {"quilinfo.conf.aZ09xY", false},              {"other.conf.tmp-rewrite.aZ09xY", false},
        {"xquilinfo.conf.tmp-rewrite.aZ09xY", false}, {"quilinfo.conf", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::IsRewriteTempName(c.entry, "quilinfo.conf"), c.temp) << c.entry;
    }
}

TEST(RewriteTemp, CommitPutsTheNewFileInPlaceAndLeavesNoTemporary) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    RewriteTemp temp;
    ASSERT_EQ(temp.Begin(target), 0);
    EXPECT_TRUE(platform::IsRewriteTempName(std::filesystem::path(temp.path()).filename().string(), "conf"));
    struct stat st {};
    ASSERT_EQ(fstat(temp.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    ASSERT_EQ(write(temp.fd(), "new\n", 4), 4);
    EXPECT_EQ(ReadFile(target), "old\n");
    ASSERT_EQ(temp.Commit(), 0);
    EXPECT_EQ(ReadFile(target), "new\n");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"conf"});
}

// A process that begins a rewrite of `target` and then waits, holding its
// temporary file, until it is killed.
pid_t StartRewrite(const std::string &target, int ready) {
    const pid_t child = fork();
    if (child == 0) {
        RewriteTemp temp;
        const char state = temp.Begin(target) == 0 ? 'T' : 'E';
        (void)!write(ready, &state, 1);
        pause();
        _exit(0);
    }
    return child;
}

bool WaitReady(int ready) {
    char state = 0;
    return read(ready, &state, 1) == 1 && state == 'T';
}

void Kill(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A rewrite killed before its rename leaves its temporary file; the next
// rewrite of the same file removes it. A rewrite still running, another
// user's file or a link of the same pattern, and the temporary files of other
// files, stay.
TEST(RewriteTemp, TheNextRewriteRemovesTheStaleTemporaryOfAKilledOne) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    const test_support::Canary canary(dir.Path("private"));
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);

    const pid_t killed = StartRewrite(target, pipes[1]);
    ASSERT_TRUE(WaitReady(pipes[0]));
    Kill(killed);
    std::set<std::string> stale = Names(dir.path());
    stale.erase("conf");
    stale.erase("private");
    ASSERT_EQ(stale.size(), 1U) << "the killed rewrite left no temporary file";

    const pid_t running = StartRewrite(target, pipes[1]);
    ASSERT_TRUE(WaitReady(pipes[0]));
    std::set<std::string> kept = Names(dir.path());
    kept.erase(*stale.begin());
    kept.insert("other.conf.tmp-rewrite.AAAAAA");
    WriteFile(dir.Path("other.conf.tmp-rewrite.AAAAAA"), "another file's\n");
    kept.insert("conf.tmp-rewrite.AAAAAAA");
    WriteFile(dir.Path("conf.tmp-rewrite.AAAAAAA"), "not the pattern\n");
    kept.insert("conf.tmp-rewrite.LINKED");
    ASSERT_EQ(symlink(canary.path().c_str(), dir.Path("conf.tmp-rewrite.LINKED").c_str()), 0);
    if (test_support::RunningAsRoot()) {
        kept.insert("conf.tmp-rewrite.THEIRS");
        test_support::PlantAt(test_support::Plant::kForeignFile, dir.Path("conf.tmp-rewrite.THEIRS"), canary);
        kept.insert("conf.tmp-rewrite.SECOND");
        test_support::PlantAt(test_support::Plant::kHardLink, dir.Path("conf.tmp-rewrite.SECOND"), canary);
    }

    RewriteTemp next;
    ASSERT_EQ(next.Begin(target), 0);
    ASSERT_EQ(write(next.fd(), "new\n", 4), 4);
    ASSERT_EQ(next.Commit(), 0);
    EXPECT_EQ(Names(dir.path()), kept);
    EXPECT_EQ(ReadFile(target), "new\n");
    EXPECT_TRUE(canary.Intact());
    Kill(running);
    close(pipes[0]);
    close(pipes[1]);
}

// One process rewriting the same file again and again: a rewrite killed in
// another process between two of them leaves a temporary file that the next
// one removes, however many rewrites of the file the process made before.
TEST(RewriteTemp, ARewriteAfterManyOfTheSameFileStillRemovesAStaleTemporary) {
    TempDir dir;
    const std::string target = dir.Path("conf");
    WriteFile(target, "old\n");
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 3; ++i) {
            RewriteTemp temp;
            ASSERT_EQ(temp.Begin(target), 0);
            ASSERT_EQ(write(temp.fd(), "new\n", 4), 4);
            ASSERT_EQ(temp.Commit(), 0);
        }
        const pid_t killed = StartRewrite(target, pipes[1]);
        ASSERT_TRUE(WaitReady(pipes[0]));
        Kill(killed);
        ASSERT_EQ(Names(dir.path()).size(), 2U) << "the killed rewrite left no temporary file";

        RewriteTemp next;
        ASSERT_EQ(next.Begin(target), 0);
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"conf", std::filesystem::path(next.path()).filename()}));
        ASSERT_EQ(write(next.fd(), "newer\n", 6), 6);
        ASSERT_EQ(next.Commit(round == 0 ? platform::RenameSync::kDirectory : platform::RenameSync::kJournal), 0);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"conf"});
        EXPECT_EQ(ReadFile(target), "newer\n");
    }
    close(pipes[0]);
    close(pipes[1]);
}

// Rewrites of several files of one directory by one process, mixed with
// killed rewrites of each: every stale temporary file goes with the next
// rewrite of its own file, the others' stay until theirs.
TEST(RewriteTemp, StaleTemporariesOfSeveralFilesGoEachWithItsOwnFile) {
    TempDir dir;
    const std::string names[] = {"a.conf", "b.conf"};
    for (const std::string &name : names) {
        WriteFile(dir.Path(name), "old\n");
    }
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const auto rewrite = [&](const std::string &name) {
        RewriteTemp temp;
        ASSERT_EQ(temp.Begin(dir.Path(name)), 0);
        ASSERT_EQ(write(temp.fd(), "new\n", 4), 4);
        ASSERT_EQ(temp.Commit(), 0);
    };
    const auto staleOf = [&](const std::string &name) {
        size_t stale = 0;
        for (const std::string &entry : Names(dir.path())) {
            stale += platform::IsRewriteTempName(entry, name) ? 1 : 0;
        }
        return stale;
    };
    rewrite("a.conf");
    rewrite("b.conf");
    for (const std::string &name : names) {
        const pid_t killed = StartRewrite(dir.Path(name), pipes[1]);
        ASSERT_TRUE(WaitReady(pipes[0]));
        Kill(killed);
    }
    ASSERT_EQ(staleOf("a.conf"), 1U);
    ASSERT_EQ(staleOf("b.conf"), 1U);
    rewrite("a.conf");
    EXPECT_EQ(staleOf("a.conf"), 0U);
    EXPECT_EQ(staleOf("b.conf"), 1U);
    rewrite("a.conf");
    EXPECT_EQ(staleOf("b.conf"), 1U);
    rewrite("b.conf");
    EXPECT_EQ(staleOf("b.conf"), 0U);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.conf", "b.conf"}));
    close(pipes[0]);
    close(pipes[1]);
}

// What a rewrite takes from its target, in a private and in a shared
// directory: owner, group and mode are kept only from a regular file with
// one link and, in a shared directory, only from one of the program's user.
TEST(RewriteTemp, TheTargetIsLookedAtWithoutFollowingALink) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    struct Case {
        test_support::Plant plant;
        RewriteTarget inPrivate;
        RewriteTarget inShared;
    };
    using test_support::Plant;
    const Case cases[] = {
        {Plant::kLinkToCanary, RewriteTarget::kForeign, RewriteTarget::kForeign},
        {Plant::kDanglingLink, RewriteTarget::kForeign, RewriteTarget::kForeign},
        {Plant::kForeignFile, RewriteTarget::kOwn, RewriteTarget::kForeign},
        {Plant::kDirectory, RewriteTarget::kDirectory, RewriteTarget::kMissing},
        {Plant::kFifo, RewriteTarget::kForeign, RewriteTarget::kForeign},
        {Plant::kHardLink, RewriteTarget::kForeign, RewriteTarget::kForeign},
    };
    for (const bool shared : {false, true}) {
        for (const Case &c : cases) {
            TempDir root;
            const test_support::ScopedEnv env("UPDATER_ROOT", root.path());
            std::filesystem::create_directories(root.Path("var/log"));
            const test_support::Canary canary(root.Path("etc"));
            std::filesystem::create_directories(root.Path("tmp"));
            ASSERT_EQ(chmod(root.Path("tmp").c_str(), shared ? 01777 : 0755), 0);
            const std::string target = root.Path("tmp/state");
            test_support::PlantAt(c.plant, target, canary);
            const RewriteTarget expected = shared ? c.inShared : c.inPrivate;
            SCOPED_TRACE(std::string(shared ? "shared, " : "private, ") + test_support::kPlantCases[static_cast<int>(c.plant)].name);

            const test_support::Watchdog watchdog;
            RewriteTemp temp;
            const int error = temp.Begin(target);
            EXPECT_FALSE(watchdog.fired());
            EXPECT_EQ(temp.target(), expected);
            if (expected == RewriteTarget::kDirectory) {
                EXPECT_EQ(error, EISDIR);
                EXPECT_EQ(Names(root.Path("tmp")), std::set<std::string>{"state"}) << "a temporary file was made";
                continue;
            }
            ASSERT_EQ(error, 0);
            ASSERT_EQ(write(temp.fd(), "new\n", 4), 4);
            ASSERT_EQ(temp.Commit(), 0);
            EXPECT_TRUE(test_support::IsOwnFile(target, 0600));
            EXPECT_EQ(ReadFile(target), "new\n");
            EXPECT_TRUE(canary.Intact());
            const bool logged = ReadFile(root.Path("var/log/messages")).find("/tmp/state was ") != std::string::npos;
            EXPECT_EQ(logged, shared && expected != RewriteTarget::kOwn);
        }
    }
}

}  // namespace
