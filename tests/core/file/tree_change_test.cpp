// Owner and mode changes through descriptors: what a tree walk changes, and
// that a link put in place of an entry, before or while the walk runs, never
// leads a change out of the tree.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qlib/base/raii.h"
#include "qlib/base/tree_change.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::TempDir;
using test_support::WriteFile;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct stat Lstat(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t ModeOf(const std::string &path) { return Lstat(path).st_mode & 07777; }

// A tree in "tree" and, beside it, files that no change of the tree may
// reach: a file, and a directory with a file.
class TreeChange : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(Tree(""));
        Put(outsideFile_, 0600);
        Put(outsideDir_ + "/secret", 0600);
        ASSERT_EQ(chmod(outsideDir_.c_str(), 0700), 0);
    }

    std::string Tree(const std::string &path) const { return dir_.Path("tree/" + path); }
    static void Put(const std::string &path, mode_t mode) {
        ASSERT_TRUE(WriteFile(path, "x"));
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    void MakeDir(const std::string &path, mode_t mode) const {
        std::filesystem::create_directories(Tree(path));
        ASSERT_EQ(chmod(Tree(path).c_str(), mode), 0);
    }
    // Links in the tree to the outside file and directory.
    void LinkOutside(const std::string &fileLink, const std::string &dirLink) const {
        ASSERT_EQ(symlink(outsideFile_.c_str(), Tree(fileLink).c_str()), 0);
        ASSERT_EQ(symlink(outsideDir_.c_str(), Tree(dirLink).c_str()), 0);
    }
    void ExpectOutsideUntouched() const {
        for (const std::string &path : {outsideFile_, outsideDir_ + "/secret"}) {
            EXPECT_EQ(ModeOf(path), 0600u) << path;
            EXPECT_EQ(Lstat(path).st_uid, 0u) << path;
        }
        EXPECT_EQ(ModeOf(outsideDir_), 0700u);
    }

    TempDir dir_;
    const std::string outsideFile_ = dir_.Path("outside");
    const std::string outsideDir_ = dir_.Path("outside-dir");
};

TEST_F(TreeChange, EveryEntryGetsWhatTheVisitorGivesAndNothingOutsideIsReached) {
    Put(Tree("a"), 0600);
    MakeDir("d/e", 0700);
    ASSERT_EQ(chmod(Tree("d").c_str(), 0700), 0);
    Put(Tree("d/b"), 0640);
    Put(Tree("d/e/c"), 0600);
    MakeDir("closed", 0700);
    Put(Tree("closed/f"), 0600);
    Put(Tree("keep"), 0600);
    ASSERT_EQ(mkfifo(Tree("fifo").c_str(), 0600), 0);  // opened, it would block the walk
    ASSERT_EQ(link(outsideFile_.c_str(), Tree("hard").c_str()), 0);
    LinkOutside("link", "dirlink");
    ASSERT_EQ(chmod(Tree("").c_str(), 0750), 0);

    // Everything opened up but "keep"; "closed" itself, not what it holds.
    std::set<std::string> visited;
    const qlib::TreeVisitor visit = [&](const qlib::TreeEntry &entry) {
        visited.emplace(entry.path);
        qlib::TreeStep step;
        if (entry.name != "keep") {
            step.change.mode = 0777;
        }
        step.descend = entry.name != "closed";
        return step;
    };
    qlib::TreeWalkCounts counts;
    ASSERT_EQ(qlib::ChangeTree(Tree(""), visit, &counts), 0);
    EXPECT_EQ(counts.unreadable, 0);
    EXPECT_EQ(counts.failed, 0);

    const struct {
        const char *path;
        mode_t mode;
    } expected[] = {
        {"", 0777},        {"a", 0777},       {"d", 0777},    {"d/b", 0777},  {"d/e", 0777},  {"d/e/c", 0777},
        {"closed", 0777},  {"closed/f", 0600}, {"keep", 0600}, {"fifo", 0777}, {"hard", 0600},
    };
    for (const auto &entry : expected) {
        EXPECT_EQ(ModeOf(Tree(entry.path)), entry.mode) << entry.path;
    }
    // Links are neither visited nor followed; a file with a name outside the
    // tree is seen but left alone.
    EXPECT_EQ(visited, (std::set<std::string>{"", "a", "d", "d/b", "d/e", "d/e/c", "closed", "keep", "fifo", "hard"}));
    EXPECT_TRUE(S_ISLNK(Lstat(Tree("link")).st_mode));
    ExpectOutsideUntouched();
}

TEST_F(TreeChange, OwnerGoesBeforeTheModeSoSetIdBitsStay) {
    Put(Tree("tool"), 04755);
    Put(Tree("shared"), 02750);
    ASSERT_EQ(mkfifo(Tree("fifo").c_str(), 0600), 0);
    MakeDir("sub", 0755);
    LinkOutside("link", "dirlink");
    ASSERT_EQ(chmod(Tree("").c_str(), 0755), 0);

    // Files and the pipe go to nobody with their own mode; directories keep
    // their owner.
    const qlib::TreeVisitor visit = [](const qlib::TreeEntry &entry) {
        qlib::TreeStep step;
        if (!S_ISDIR(entry.st.st_mode)) {
            step.change = {kNobody, kNogroup, entry.st.st_mode & 07777};
        }
        return step;
    };
    ASSERT_EQ(qlib::ChangeTree(Tree(""), visit), 0);

    const struct {
        const char *path;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } expected[] = {
        {"tool", 04755, kNobody, kNogroup},
        {"shared", 02750, kNobody, kNogroup},
        {"fifo", 0600, kNobody, kNogroup},
        {"sub", 0755, 0, 0},
        {"", 0755, 0, 0},
    };
    for (const auto &entry : expected) {
        const struct stat st = Lstat(Tree(entry.path));
        EXPECT_EQ(st.st_mode & 07777, entry.mode) << entry.path;
        EXPECT_EQ(st.st_uid, entry.uid) << entry.path;
        EXPECT_EQ(st.st_gid, entry.gid) << entry.path;
    }
    EXPECT_EQ(Lstat(Tree("link")).st_uid, 0u);
    ExpectOutsideUntouched();
}

TEST_F(TreeChange, AMissingOrUnreadableRootIsAFailure) {
    const qlib::TreeVisitor visit = [](const qlib::TreeEntry &) { return qlib::TreeStep{{}, true}; };
    qlib::TreeWalkCounts counts;
    errno = 0;
    EXPECT_EQ(qlib::ChangeTree(dir_.Path("missing"), visit, &counts), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(counts.unreadable, 1);
    EXPECT_EQ(qlib::ChangeTree(outsideFile_, visit, &counts), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

// OpenEntryAt opens only the object that was looked at: whatever took the
// name since (a link to the outside, another file, a directory) is refused.
TEST_F(TreeChange, AnEntrySwappedAfterItWasLookedAtIsNotOpened) {
    Put(Tree("file"), 0600);
    Put(Tree("other"), 0600);
    MakeDir("sub", 0700);
    ASSERT_EQ(mkfifo(Tree("fifo").c_str(), 0600), 0);
    LinkOutside("link", "dirlink");
    const qlib::UniqueFd tree(open(Tree("").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(tree);

    const struct {
        const char *name;
        const char *swappedWith;  // nullptr: left as it is
        int error;                // 0: opened
    } cases[] = {
        {"file", nullptr, 0},     {"sub", nullptr, 0},      {"fifo", nullptr, 0},
        {"file", "link", EAGAIN}, {"sub", "dirlink", EAGAIN}, {"fifo", "link", EAGAIN},
        {"file", "other", EAGAIN}, {"file", "sub", EAGAIN},  {"link", nullptr, ELOOP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + (c.swappedWith != nullptr ? c.swappedWith : "-"));
        struct stat seen {};
        ASSERT_EQ(fstatat(tree.get(), c.name, &seen, AT_SYMLINK_NOFOLLOW), 0);
        if (c.swappedWith != nullptr) {
            ASSERT_EQ(renameat2(tree.get(), c.name, tree.get(), c.swappedWith, RENAME_EXCHANGE), 0);
        }
        struct stat opened {};
        errno = 0;
        const qlib::UniqueFd fd = qlib::OpenEntryAt(tree.get(), c.name, seen, &opened);
        if (c.error == 0) {
            ASSERT_TRUE(fd);
            EXPECT_EQ(opened.st_ino, seen.st_ino);
            EXPECT_EQ(qlib::ChangeOpenEntry(fd.get(), {qlib::kKeepOwner, qlib::kKeepGroup, 0751}), 0);
            EXPECT_EQ(ModeOf(Tree(c.name)), 0751u);
        } else {
            EXPECT_FALSE(fd);
            EXPECT_EQ(errno, c.error);
        }
        if (c.swappedWith != nullptr) {
            ASSERT_EQ(renameat2(tree.get(), c.name, tree.get(), c.swappedWith, RENAME_EXCHANGE), 0);
        }
    }
    ExpectOutsideUntouched();
}

// A user who can write the tree keeps swapping a file and a directory of it
// with links to the outside while the walk runs again and again: whatever the
// moment, the outside keeps its modes.
TEST_F(TreeChange, LinksSwappedInWhileTheWalkRunsNeverLeadOut) {
    constexpr int kWalks = 1000;
    // The directory holds a file named as the outside one, so that a change
    // made by name after a swap would land on the outside file.
    MakeDir("sub/deeper", 0700);
    for (int i = 0; i < 30; ++i) {
        Put(Tree("sub/file" + std::to_string(i)), 0600);
    }
    Put(Tree("sub/secret"), 0600);
    Put(Tree("file"), 0600);
    LinkOutside("file-swap", "sub-swap");

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::string file = Tree("file"), fileSwap = Tree("file-swap");
        const std::string sub = Tree("sub"), subSwap = Tree("sub-swap");
        while (!stop) {
            renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fileSwap.c_str(), RENAME_EXCHANGE);
            renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, subSwap.c_str(), RENAME_EXCHANGE);
            ++swaps;
        }
    });
    const qlib::TreeVisitor openUp = [](const qlib::TreeEntry &) {
        return qlib::TreeStep{{qlib::kKeepOwner, qlib::kKeepGroup, 0777}, true};
    };
    int walks = 0;
    for (; walks < kWalks || swaps < kWalks; ++walks) {
        qlib::ChangeTree(Tree(""), openUp);
        ExpectOutsideUntouched();
        if (HasFailure()) {
            break;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GE(walks, kWalks);
    ExpectOutsideUntouched();
}

TEST_F(TreeChange, ARemovedTreeTakesItsLinksButNotWhereTheyLead) {
    Put(Tree("d/e/f"), 0600);
    ASSERT_EQ(mkfifo(Tree("d/fifo").c_str(), 0600), 0);
    LinkOutside("d/link", "d/e/dirlink");
    ASSERT_EQ(link(outsideFile_.c_str(), Tree("d/hard").c_str()), 0);
    const qlib::UniqueFd tree(open(Tree("").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(tree);
    EXPECT_EQ(qlib::RemoveTreeAt(tree.get(), "d"), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Tree("d"))));
    EXPECT_EQ(qlib::RemoveTreeAt(tree.get(), "d"), 0);  // nothing left: no failure
    EXPECT_EQ(Lstat(outsideFile_).st_nlink, 1u);
    EXPECT_TRUE(std::filesystem::exists(outsideDir_ + "/secret"));
    ExpectOutsideUntouched();
}

// While a tree is removed, a user keeps swapping one of its directories with
// a link to the outside directory, which holds a file of the same name as
// one in the tree: the outside keeps everything.
TEST_F(TreeChange, LinksSwappedInWhileATreeIsRemovedNeverLeadOut) {
    constexpr int kRemovals = 200;
    const qlib::UniqueFd tree(open(Tree("").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(tree);
    int swapped = 0;
    for (int removal = 0; removal < kRemovals && !HasFailure(); ++removal) {
        for (int i = 0; i < 10; ++i) {
            Put(Tree("d/sub/file" + std::to_string(i)), 0600);
        }
        Put(Tree("d/sub/secret"), 0600);
        ASSERT_EQ(symlink(outsideDir_.c_str(), Tree("d/sub-swap").c_str()), 0);
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread user([&] {
            const std::string sub = Tree("d/sub"), subSwap = Tree("d/sub-swap");
            started = true;
            while (!stop) {
                if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, subSwap.c_str(), RENAME_EXCHANGE) == 0) {
                    ++swaps;
                }
            }
        });
        while (!started) {
            std::this_thread::yield();
        }
        qlib::RemoveTreeAt(tree.get(), "d");
        stop = true;
        user.join();
        swapped += swaps > 0 ? 1 : 0;
        EXPECT_TRUE(std::filesystem::exists(outsideDir_ + "/secret"));
        ExpectOutsideUntouched();
        std::filesystem::remove_all(Tree("d"));
    }
    EXPECT_GT(swapped, 0);
}

}  // namespace
