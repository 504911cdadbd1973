/*
 * Tests the qlib C file helpers: temporary names drawn from a per-process counter, touch, the
 * regular-file and directory checks, directory listing filtered by entry type and name pattern,
 * and remove, rename and unlink. Most tests check the library's error record through QLIBCErrGet
 * after each call. Tests that expect the record to stay at 0 first reset it with QLIBCErrSet(0,
 * nullptr, 0). Tests that set UPDATER_ROOT through ScopedEnv pass absolute paths such as "/etc/x"
 * and expect them to land under the temporary directory. EnumDirTest builds one directory holding
 * every kind of entry, and each listing case filters it in a different way.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// ---- Temporary names -------------------------------------------------------

// The counter part of a name made by QLIBCFileTmpName with `prefix`.
int CounterOf(const std::string &name, const std::string &prefix) {
    // The name is expected to be the prefix, the pid, a dash and then the counter. With prefix
    // "/tmp/upd." and pid 4242 the fixed part is "/tmp/upd.4242-". rfind(pid_part, 0) == 0 tests
    // that the name starts with it, and stoi reads the digits that follow.
    const std::string pid_part = prefix + std::to_string(getpid()) + "-";
    EXPECT_EQ(name.rfind(pid_part, 0), 0u) << name;
    return std::stoi(name.substr(pid_part.size()));
}

// Earlier calls in the same process have already moved the counter, so only the step between two
// calls in a row is checked, never an absolute value.
TEST(TmpName, PrefixPidAndAdvancingCounter) {
    char buf[64];
    ASSERT_EQ(QLIBCFileTmpName("/tmp/upd.", buf, sizeof(buf)), 0);
    const int first = CounterOf(buf, "/tmp/upd.");
    ASSERT_EQ(QLIBCFileTmpName("/tmp/upd.", buf, sizeof(buf)), 0);
    EXPECT_EQ(CounterOf(buf, "/tmp/upd."), first + 1);
}

TEST(TmpName, FailedCallStillAdvancesTheCounter) {
    char buf[64];
    ASSERT_EQ(QLIBCFileTmpName("p", buf, sizeof(buf)), 0);
    const int first = CounterOf(buf, "p");
    // A null prefix is refused with QLIB_ERR_BAD_ARGUMENT but still uses up one counter value,
    // which is why the next good call gets first + 2.
    EXPECT_EQ(QLIBCFileTmpName(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    ASSERT_EQ(QLIBCFileTmpName("p", buf, sizeof(buf)), 0);
    EXPECT_EQ(CounterOf(buf, "p"), first + 2);
}

TEST(TmpName, BufferMustHoldNameAndTerminator) {
    char probe[64];
    ASSERT_EQ(QLIBCFileTmpName("pre", probe, sizeof(probe)), 0);
    // The next name has the same length unless the counter gains a digit.
    const int next = CounterOf(probe, "pre") + 1;
    // For prefix "pre", a 5-digit pid and next = 12, needed is 3 + 5 + 1 (dash) + 2 + 1
    // (terminator) = 12. The check holds only while the counter keeps the same number of digits.
    const size_t needed = std::strlen("pre") + std::to_string(getpid()).size() + 1 + std::to_string(next).size() + 1;
    char buf[64];
    std::memset(buf, 'x', sizeof(buf));
    // The size given is one byte short of needed, so the call must fail, and the buffer that was
    // filled with 'x' shows that it zeroed all needed - 1 bytes it was given. This failed call
    // also uses up `next`.
    EXPECT_EQ(QLIBCFileTmpName("pre", buf, static_cast<int>(needed - 1)), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(std::string(buf, needed - 1), std::string(needed - 1, '\0'));
    // Cleared over the whole size given, and no further.
    const int cb = 40;
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(QLIBCFileTmpName("pre", buf, cb), 0);
    const size_t length = std::strlen(buf);
    // Because the failed call above took `next`, this name carries next + 1. Everything from the
    // terminator up to cb must be zero, while buf[cb] keeps its 'x'.
    EXPECT_EQ(CounterOf(buf, "pre"), next + 1);
    EXPECT_EQ(std::string(buf + length, cb - length), std::string(cb - length, '\0'));
    EXPECT_EQ(buf[cb], 'x');
}

// ---- Touch, existence and directory tests ----------------------------------

TEST(Touch, CreatesAnEmptyFileAndKeepsAnExistingOne) {
    TempDir dir;
    ASSERT_EQ(QLIBCFileTouch(dir.Path("new").c_str()), 0);
    EXPECT_TRUE(fs::is_regular_file(dir.Path("new")));
    EXPECT_EQ(fs::file_size(dir.Path("new")), 0u);
    WriteFile(dir.Path("old"), "content\n");
    ASSERT_EQ(QLIBCFileTouch(dir.Path("old").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.Path("old")), "content\n");
}

TEST(Touch, FailsWhereNoRegularFileCanBe) {
    TempDir dir;
    fs::create_directory(dir.Path("sub"));
    // A directory target and a missing parent directory both make touch fail without writing an
    // error record, which stays at the 0 set here. Only a null path records QLIB_ERR_BAD_ARGUMENT.
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCFileTouch(dir.Path("sub").c_str()), -1);
    EXPECT_EQ(QLIBCFileTouch(dir.Path("missing/file").c_str()), -1);
    EXPECT_EQ(QLIBCErrGet(), 0);
    EXPECT_EQ(QLIBCFileTouch(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(Touch, ResolvesPathsOnASimulatedAppliance) {
    TempDir dir;
    fs::create_directory(dir.Path("etc"));
    // With the root variable set, "/etc/new.conf" resolves to dir/etc/new.conf. etc is created
    // first because touch fails on a missing parent directory, as the previous test shows.
    ScopedEnv root("UPDATER_ROOT", dir.path());
    ASSERT_EQ(QLIBCFileTouch("/etc/new.conf"), 0);
    EXPECT_TRUE(fs::is_regular_file(dir.Path("etc/new.conf")));
    EXPECT_EQ(QLIBCFileExist("/etc/new.conf"), 1);
    EXPECT_EQ(QLIBCFileCheckDir("/etc"), 1);
}

TEST(Exist, OnlyRegularFilesFollowingLinks) {
    TempDir dir;
    WriteFile(dir.Path("file"), "x");
    fs::create_directory(dir.Path("dir"));
    fs::create_symlink(dir.Path("file"), dir.Path("link"));
    fs::create_symlink(dir.Path("gone"), dir.Path("dangling"));
    struct Case {
        std::string path;
        int expected;
    };
    // A regular file is found directly or through a link. A directory, a missing path, a dangling
    // link and the device /dev/null each give 0.
    const Case cases[] = {
        {dir.Path("file"), 1}, {dir.Path("link"), 1},     {dir.Path("dir"), 0},
        {dir.Path("gone"), 0}, {dir.Path("dangling"), 0}, {"/dev/null", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCFileExist(c.path.c_str()), c.expected) << c.path;
    }
    EXPECT_EQ(QLIBCFileExist(nullptr), 0);
}

TEST(CheckDir, AbsoluteDirectoriesOnly) {
    TempDir dir;
    WriteFile(dir.Path("file"), "x");
    fs::create_symlink(dir.path(), dir.Path("link"));
    struct Case {
        const char *path;
        int expected;
        int code;  // error code afterwards (the record starts at 0)
    };
    const std::string base = dir.path();
    const std::string file = dir.Path("file");
    const std::string link = dir.Path("link");
    const std::string missing = dir.Path("missing");
    // A missing path or a regular file only gives 0, with no error record. "/", the empty string,
    // the relative "tmp" and null are refused as bad arguments, "/" included even though it is a
    // directory.
    const Case cases[] = {
        {base.c_str(), 1, 0},
        {link.c_str(), 1, 0},
        {file.c_str(), 0, 0},
        {missing.c_str(), 0, 0},
        {"/", 0, QLIB_ERR_BAD_ARGUMENT},
        {"", 0, QLIB_ERR_BAD_ARGUMENT},
        {"tmp", 0, QLIB_ERR_BAD_ARGUMENT},
        {nullptr, 0, QLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        // Each case resets the error record so that it sees only the code written by its own call.
        QLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(QLIBCFileCheckDir(c.path), c.expected) << (c.path ? c.path : "NULL");
        EXPECT_EQ(QLIBCErrGet(), c.code) << (c.path ? c.path : "NULL");
    }
}

// ---- Directory listing -----------------------------------------------------

std::vector<std::string> SortedItems(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    // Sorting makes the comparison independent of the order in which the directory returns its
    // entries.
    std::sort(items.begin(), items.end());
    return items;
}

// Files, directories, links to both, a dangling link, a FIFO and a socket.
class EnumDirTest : public testing::Test {
protected:
    EnumDirTest() {
        WriteFile(dir_.Path("list/file1"), "1");
        WriteFile(dir_.Path("list/file2"), "2");
        fs::create_directory(dir_.Path("list/sub"));
        fs::create_directory_symlink(dir_.Path("list/sub"), dir_.Path("list/sublink"));
        fs::create_symlink(dir_.Path("list/file1"), dir_.Path("list/filelink"));
        fs::create_symlink(dir_.Path("list/gone"), dir_.Path("list/dangling"));
        mkfifo(dir_.Path("list/fifo").c_str(), 0600);
        socket_.reset(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_.Path("list/socket");
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        // The bind creates the socket entry in the listing; its result is not checked here, but
        // SelectsByTypeAndPattern asserts that the entry exists.
        bind(socket_.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    }

    std::string List() const { return dir_.Path("list"); }

    TempDir dir_;
    qlib::UniqueFd socket_;
};

TEST_F(EnumDirTest, SelectsByTypeAndPattern) {
    ASSERT_TRUE(fs::is_socket(dir_.Path("list/socket")));
    struct Case {
        const char *pattern;
        int flags;
        std::vector<std::string> expected;
    };
    // Flags 0 list the same entries as DIRS | FILES. Links are listed under the type of their
    // target. The FIFO, the socket and the dangling link appear in no case.
    const Case cases[] = {
        {nullptr, 0, {"file1", "file2", "filelink", "sub", "sublink"}},
        {nullptr, QLIB_LINE_DIRS | QLIB_LINE_FILES, {"file1", "file2", "filelink", "sub", "sublink"}},
        {nullptr, QLIB_LINE_DIRS, {"sub", "sublink"}},
        {nullptr, QLIB_LINE_FILES, {"file1", "file2", "filelink"}},
        {"file", QLIB_LINE_FILES | QLIB_LINE_PREFIX, {"file1", "file2", "filelink"}},
        {"link", 0, {"filelink", "sublink"}},
        {"LINK", QLIB_LINE_SUFFIX | QLIB_LINE_NOCASE, {"filelink", "sublink"}},
    };
    for (const Case &c : cases) {
        // Each case starts with a null list and the call allocates it, so the list must be
        // non-null afterwards and is freed at the end of the case.
        QLIBSZLIST *list = nullptr;
        const int count = QLIBCFileEnumDir(List().c_str(), c.pattern, &list, c.flags);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(count, static_cast<int>(c.expected.size())) << "flags " << c.flags;
        EXPECT_EQ(SortedItems(list), c.expected) << "flags " << c.flags;
        QLIBCSzListFree(list);
    }
}

TEST_F(EnumDirTest, CountsTheItemsAlreadyInTheList) {
    QLIBSZLIST *list = QLIBCSzListAlloc(512);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(QLIBCSzListPush(&list, "earlier"), 0);
    // The result counts the whole list, including the "earlier" item pushed before the call: 1 +
    // sub + sublink = 3.
    EXPECT_EQ(QLIBCFileEnumDir(List().c_str(), nullptr, &list, QLIB_LINE_DIRS), 3);
    EXPECT_EQ(SortedItems(list), (std::vector<std::string>{"earlier", "sub", "sublink"}));
    QLIBCSzListFree(list);
}

TEST_F(EnumDirTest, ResolvesPathsOnASimulatedAppliance) {
    ScopedEnv root("UPDATER_ROOT", dir_.path());
    QLIBSZLIST *list = nullptr;
    // Only "sub" and "sublink" under dir/list are directories, giving 2.
    EXPECT_EQ(QLIBCFileEnumDir("/list", nullptr, &list, QLIB_LINE_DIRS), 2);
    QLIBCSzListFree(list);
}

TEST_F(EnumDirTest, ReportsBadArgumentsAndUnreadableDirectories) {
    QLIBSZLIST *list = nullptr;
    EXPECT_EQ(QLIBCFileEnumDir(dir_.Path("missing").c_str(), nullptr, &list, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(QLIBCFileEnumDir(dir_.Path("list/file1").c_str(), nullptr, &list, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    // A directory that cannot be opened leaves the caller's null list unallocated.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(QLIBCFileEnumDir(nullptr, nullptr, &list, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileEnumDir(List().c_str(), nullptr, nullptr, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCFileEnumDir(List().c_str(), nullptr, &list, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

// ---- Remove, rename, unlink ------------------------------------------------

TEST(RemoveRenameUnlink, ActOnAppliancePaths) {
    TempDir dir;
    WriteFile(dir.Path("etc/a"), "a");
    fs::create_directory(dir.Path("etc/empty"));
    ScopedEnv root("UPDATER_ROOT", dir.path());
    ASSERT_EQ(QLIBCFileRename("/etc/a", "/etc/b"), 0);
    EXPECT_FALSE(fs::exists(dir.Path("etc/a")));
    EXPECT_EQ(ReadFile(dir.Path("etc/b")), "a");
    // unlink refuses directories; remove takes empty ones.
    EXPECT_EQ(QLIBCFileUnlink("/etc/empty"), -1);
    EXPECT_EQ(QLIBCFileRemove("/etc/empty"), 0);
    EXPECT_FALSE(fs::exists(dir.Path("etc/empty")));
    EXPECT_EQ(QLIBCFileUnlink("/etc/b"), 0);
    EXPECT_FALSE(fs::exists(dir.Path("etc/b")));
    // Once b has been unlinked, both removing it and renaming it fail with -1.
    EXPECT_EQ(QLIBCFileRemove("/etc/b"), -1);
    EXPECT_EQ(QLIBCFileRename("/etc/b", "/etc/c"), -1);
}

}  // namespace
