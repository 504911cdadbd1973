/*
 * Tests QUILFSTreeSizeGet and QUILFSTreeCopy on a tree built under a temporary root named by
 * UPDATER_ROOT. The tree holds private directories, a chowned file, an old timestamp, a symbolic
 * link, a hard link and a pipe. The tests check size counting, a move that keeps owners, modes,
 * times and links, a plain copy, refusal of an existing destination, and cleanup after a copy
 * fails part way. The last test runs copies while another thread keeps exchanging the copy's top
 * directory with a link to a private directory. The chown calls need the test to run as root.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "qlib/error.h"
#include "quil/fs.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

class Tree : public ::testing::Test {
protected:
    // A database-like tree: private directories, files of several modes and
    // owners, a symbolic link, a file with two names, a pipe.
    void MakeSource() {
        ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/PG_VERSION"), "15\n"));
        ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/base/1/1259"), std::string(10000, 'x')));
        ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/global/pg_control"), std::string(8192, 'c')));
        ASSERT_EQ(symlink("base/1", root_.Path("var/database/pgsql/current").c_str()), 0);
        ASSERT_EQ(link(root_.Path("var/database/pgsql/PG_VERSION").c_str(),
                       root_.Path("var/database/pgsql/base/PG_VERSION").c_str()),
                  0);
        ASSERT_EQ(mkfifo(root_.Path("var/database/pgsql/pipe").c_str(), 0600), 0);
        ASSERT_EQ(chmod(root_.Path("var/database/pgsql").c_str(), 0700), 0);
        ASSERT_EQ(chmod(root_.Path("var/database/pgsql/base/1/1259").c_str(), 0640), 0);
        // Owner 101:104 differs from the caller, so keeping owners can be checked.
        ASSERT_EQ(chown(root_.Path("var/database/pgsql/base/1/1259").c_str(), 101, 104), 0);
        ASSERT_EQ(lchown(root_.Path("var/database/pgsql/current").c_str(), 101, 104), 0);
        // An mtime of 1000000000 seconds is far from now, so a copy that keeps times is easy to
        // tell apart.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, root_.Path("var/database/pgsql/global/pg_control").c_str(), old, 0), 0);
        std::filesystem::create_directories(root_.Path("volume1/@database"));
    }

    // lstat describes links themselves rather than their targets.
    static struct stat Lstat(const std::string &path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    TempDir root_;
    ScopedEnv env_{"UPDATER_ROOT", root_.path()};
};

TEST_F(Tree, SizeCountsEveryEntryAndEachFileOnce) {
    MakeSource();
    uint64_t size = 0;
    ASSERT_EQ(QUILFSTreeSizeGet("/var/database/pgsql", &size), 0);
    uint64_t expected = 0;
    for (const char *entry : {"", "/PG_VERSION", "/base", "/base/1", "/base/1/1259", "/global", "/global/pg_control",
                              "/current", "/pipe"}) {
        // The expected size sums the sizes of the top directory, every entry, the link itself and
        // the pipe. base/PG_VERSION is left out because it shares an inode with PG_VERSION.
        expected += static_cast<uint64_t>(Lstat(root_.Path("var/database/pgsql") + entry).st_size);
    }
    EXPECT_EQ(size, expected);  // base/PG_VERSION is PG_VERSION again
    // The two data files alone hold 10000 + 8192 bytes.
    EXPECT_GT(size, 18192u);
    EXPECT_EQ(QUILFSTreeSizeGet("/var/missing", &size), -1);
}

TEST_F(Tree, MoveKeepsOwnersModesTimesAndLinks) {
    MakeSource();
    const int flags = QUIL_TREE_KEEP_OWNER | QUIL_TREE_KEEP_TIMES | QUIL_TREE_REMOVE_SOURCE;
    ASSERT_EQ(QUILFSTreeCopy("/var/database/pgsql", "/volume1/@database/pgsql", flags), 0);

    const std::string to = root_.Path("volume1/@database/pgsql");
    EXPECT_FALSE(std::filesystem::exists(root_.Path("var/database/pgsql")));
    EXPECT_EQ(ReadFile(to + "/base/1/1259"), std::string(10000, 'x'));
    EXPECT_EQ(Lstat(to).st_mode & 07777, 0700u);
    const struct stat data = Lstat(to + "/base/1/1259");
    EXPECT_EQ(data.st_mode & 07777, 0640u);
    EXPECT_EQ(data.st_uid, 101u);
    EXPECT_EQ(data.st_gid, 104u);
    EXPECT_EQ(Lstat(to + "/global/pg_control").st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(S_ISLNK(Lstat(to + "/current").st_mode));
    EXPECT_EQ(Lstat(to + "/current").st_uid, 101u);
    EXPECT_EQ(std::filesystem::read_symlink(to + "/current"), "base/1");
    // Both names must still share one inode in the copy, not become two separate files.
    EXPECT_EQ(Lstat(to + "/PG_VERSION").st_ino, Lstat(to + "/base/PG_VERSION").st_ino);
    EXPECT_TRUE(S_ISFIFO(Lstat(to + "/pipe").st_mode));
}

TEST_F(Tree, CopyWithoutRemovalKeepsTheSource) {
    MakeSource();
    ASSERT_EQ(QUILFSTreeCopy("/var/database/pgsql", "/volume1/copy", 0), 0);
    EXPECT_EQ(ReadFile(root_.Path("var/database/pgsql/PG_VERSION")), "15\n");
    EXPECT_EQ(ReadFile(root_.Path("volume1/copy/PG_VERSION")), "15\n");
    // Without KEEP_OWNER the copy belongs to the caller, here root.
    EXPECT_EQ(Lstat(root_.Path("volume1/copy/base/1/1259")).st_uid, 0u);  // owner not asked for
}

TEST_F(Tree, ExistingDestinationIsRefused) {
    MakeSource();
    ASSERT_TRUE(WriteFile(root_.Path("volume1/@database/pgsql/other"), "keep"));
    EXPECT_EQ(QUILFSTreeCopy("/var/database/pgsql", "/volume1/@database/pgsql", QUIL_TREE_REMOVE_SOURCE), -1);
    // The refusal records a bad-argument error and touches neither tree.
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ReadFile(root_.Path("volume1/@database/pgsql/other")), "keep");
    EXPECT_EQ(ReadFile(root_.Path("var/database/pgsql/PG_VERSION")), "15\n");
}

TEST_F(Tree, FailedCopyIsRemovedAndTheSourceStays) {
    MakeSource();
    // The copy cannot write files larger than 4 KiB: it fails part way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The 10000-byte and 8192-byte files both exceed 4096.
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The child's exit status is 0 exactly when the copy reported failure.
        _exit(QUILFSTreeCopy("/var/database/pgsql", "/volume1/@database/pgsql", QUIL_TREE_REMOVE_SOURCE) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The partial copy is removed while the source stays whole.
    EXPECT_FALSE(std::filesystem::exists(root_.Path("volume1/@database/pgsql")));
    EXPECT_EQ(ReadFile(root_.Path("var/database/pgsql/base/1/1259")), std::string(10000, 'x'));
}

// The destination's parent belongs to a user who keeps swapping the copy's
// top directory with a link to a directory of the system while copies run
// (and fail or succeed): nothing is made, changed or removed there.
TEST_F(Tree, ALinkSwappedInForTheCopyNeverLeadsItElsewhere) {
    constexpr int kRuns = 20;
    // A parent owned by uid 65534 lets the exchanging thread stand for a user other than root.
    constexpr uid_t kNobody = 65534;
    MakeSource();
    const std::string parent = root_.Path("volume1/@database");
    const std::string copy = parent + "/pgsql";
    const std::string swap = parent + "/pgsql.swap";
    const std::string system = root_.Path("etc/private");
    ASSERT_TRUE(WriteFile(system + "/shadow", "root:*:1::::::\n"));
    ASSERT_EQ(chmod(system.c_str(), 0700), 0);
    ASSERT_EQ(chmod((system + "/shadow").c_str(), 0600), 0);
    ASSERT_EQ(chown(parent.c_str(), kNobody, kNobody), 0);
    const auto expectSystemUntouched = [&] {
        EXPECT_EQ(Lstat(system).st_mode & 07777, 0700u);
        EXPECT_EQ(Lstat(system).st_uid, 0u);
        EXPECT_EQ(Lstat(system + "/shadow").st_mode & 07777, 0600u);
        EXPECT_EQ(ReadFile(system + "/shadow"), "root:*:1::::::\n");
        // The private directory must still hold exactly one entry.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(system), {}), 1);
    };
    // Enough entries that the user has time to swap while they are copied.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(WriteFile(root_.Path("var/database/pgsql/base/" + std::to_string(i % 4) + "/" + std::to_string(i)), "x"));
    }
    int swapped = 0;
    // Runs stop after the first failure so errors do not pile up.
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        // A fresh link to the private directory is made at the swap name for each run.
        ASSERT_EQ(symlink(system.c_str(), swap.c_str()), 0);
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread user([&] {
            started = true;
            while (!stop) {
                // RENAME_EXCHANGE swaps the two names atomically. It fails while the copy's top
                // directory does not exist yet, and those failures are not counted.
                if (renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) {
                    ++swaps;
                }
            }
        });
        // The copy starts only once the thread is running, so the two overlap.
        while (!started) {
            std::this_thread::yield();
        }
        // The result is ignored because either success or failure is allowed; only what happens in
        // the private directory is checked.
        QUILFSTreeCopy("/var/database/pgsql", "/volume1/@database/pgsql", QUIL_TREE_KEEP_OWNER | QUIL_TREE_KEEP_TIMES);
        stop = true;
        user.join();
        swapped += swaps > 0 ? 1 : 0;
        expectSystemUntouched();
        // Whichever name holds the copy now, it goes; the link goes too.
        std::filesystem::remove_all(copy);
        std::filesystem::remove_all(swap);
    }
    expectSystemUntouched();
    // At least one run must have had an exchange, so the checks above were actually tested against
    // a swap.
    EXPECT_GT(swapped, 0);  // the user did get between the copy's steps
}

}  // namespace
