#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qlib/file.h"
#include "qlib/list.h"
#include "quil/privilege.h"
#include "quil/user.h"
#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        items.emplace_back(QLIBCSzListGet(list, i));
    }
    return items;
}

QLIBSZLIST *ListOf(const std::vector<std::string> &items) {
    QLIBSZLIST *list = QLIBCSzListAlloc(512);
    for (const std::string &item : items) {
        QLIBCSzListPush(&list, item.c_str());
    }
    return list;
}

std::string RunAndRead(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    pclose(pipe);
    return out;
}

class Privileges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"),
                              "root:x:0:0::/root:/bin/sh\n"
                              "admin:x:1024:100::/h/admin:/bin/sh\n"
                              "alice:x:1026:100::/h/alice:/bin/sh\n"
                              "Bob:x:1027:100::/h/bob:/bin/sh\n"));
        std::filesystem::create_directories(dir_.Path("tmp"));
    }

    std::vector<std::string> Get(const char *user) {
        QLIBSZLIST *list = QLIBUserPrivilegeGet(user);
        std::vector<std::string> items = Items(list);
        QLIBCSzListFree(list);
        return items;
    }

    int Set(const char *user, const std::vector<std::string> &items) {
        QLIBSZLIST *list = ListOf(items);
        const int result = QLIBUserPrivilegeSetOne(user, list);
        QLIBCSzListFree(list);
        return result;
    }

    TempDir dir_;
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

const std::vector<std::string> kDefault = {"QUIL.FTP", "QUIL.QVX.App.FileDeck3.Instance", "QUIL.Rsync", "QUIL.WebDav"};

TEST_F(Privileges, AUserNeverStoredGetsTheDefaultListSorted) { EXPECT_EQ(Get("alice"), kDefault); }

TEST_F(Privileges, AStoredListIsSortedReadBackAndDumpedToTheTextFile) {
    ASSERT_EQ(Set("Bob", {"QUIL.WebDav", "QUIL:Odd", "QUIL.FTP"}), 0);
    EXPECT_EQ(Get("bob"), (std::vector<std::string>{"QUIL.FTP", "QUIL.WebDav", "QUIL:Odd"}));
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilappprivilege.conf")), "Bob:QUIL.FTP:QUIL.WebDav:QUIL;,Odd\n");

    // The record database is a real Berkeley DB file: the dump tool lists the
    // user's key (upper-cased, with its terminator) and the bookkeeping records.
    const std::string dump = RunAndRead("db5.3_dump -p " + dir_.Path("tmp/.db.user") + " 2>&1");
    EXPECT_NE(dump.find("HEADER=END"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" BOB\\00\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find(" #QUIL@SYNC@TIME"), std::string::npos) << dump;
    // Values are scrambled: the privilege names are not there in the clear.
    EXPECT_EQ(dump.find("WebDav"), std::string::npos) << dump;
}

TEST_F(Privileges, ANullListRemovesTheStoredOne) {
    ASSERT_EQ(Set("alice", {"QUIL.FTP"}), 0);
    ASSERT_EQ(Get("alice"), (std::vector<std::string>{"QUIL.FTP"}));
    const char *users[] = {"alice"};
    QLIBSZLIST *lists[] = {nullptr};
    ASSERT_EQ(QLIBUserPrivilegeSet(users, lists, 1), 0);
    EXPECT_EQ(Get("alice"), kDefault);
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilappprivilege.conf")), "");
}

TEST_F(Privileges, AdminAndGuestNeverHaveAList) {
    EXPECT_EQ(QLIBUserPrivilegeGet("Admin"), nullptr);
    EXPECT_EQ(QLIBUserPrivilegeGet("GUEST"), nullptr);
    ASSERT_EQ(Set("Admin", {"QUIL.FTP"}), 0);
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilappprivilege.conf")), "");
}

TEST_F(Privileges, TheDatabaseFollowsTheTextFileWrittenMeanwhile) {
    EXPECT_EQ(Get("alice"), kDefault);
    // Another program writes the text file within the same second.
    ASSERT_TRUE(WriteFile(dir_.Path("etc/quilappprivilege.conf"), "# comment\nalice:QUIL.Rsync\n"));
    EXPECT_EQ(Get("alice"), (std::vector<std::string>{"QUIL.Rsync"}));
    // A database file that is not a database is rebuilt.
    ASSERT_TRUE(WriteFile(dir_.Path("tmp/.db.user"), "garbage"));
    EXPECT_EQ(Get("alice"), (std::vector<std::string>{"QUIL.Rsync"}));
}

TEST_F(Privileges, ARebuildCutByAKillDoesNotStopTheNextOne) {
    // Berkeley DB creates a database under a temporary name beside it and
    // waits while that name exists; a rebuild killed there leaves it behind.
    ASSERT_TRUE(WriteFile(dir_.Path("tmp/__db..db.user"), ""));
    alarm(20);  // the wait has no end: fail rather than hang
    EXPECT_EQ(Get("alice"), kDefault);
    EXPECT_EQ(Set("alice", {"QUIL.FTP"}), 0);
    alarm(0);
    EXPECT_EQ(Get("alice"), (std::vector<std::string>{"QUIL.FTP"}));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("tmp/__db..db.user")));
}

TEST_F(Privileges, UnchangedLinesKeepTheirOrderWhenAnotherUserIsStored) {
    ASSERT_TRUE(WriteFile(dir_.Path("etc/quilappprivilege.conf"),
                          "Bob:QUIL.WebDav:QUIL.FTP\nalice:QUIL.Rsync\n"));
    ASSERT_EQ(Set("alice", {"QUIL.FTP"}), 0);
    EXPECT_EQ(ReadFile(dir_.Path("etc/quilappprivilege.conf")), "Bob:QUIL.WebDav:QUIL.FTP\nalice:QUIL.FTP\n");
}

TEST_F(Privileges, StoringTakesThePasswordLockExclusively) {
    // A reader holds the lock: no writer may store beside it.
    ASSERT_EQ(QLIBCFileLock(QLIB_LOCK_PW | QLIB_LOCK_SH | QLIB_LOCK_NB, 0), 0);
    EXPECT_EQ(Set("alice", {"QUIL.FTP"}), -1);
    ASSERT_EQ(QLIBCFileUnlock(QLIB_LOCK_PW), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("etc/quilappprivilege.conf")));
    EXPECT_EQ(Set("alice", {"QUIL.FTP"}), 0);
}

TEST(PrivilegeFlags, TheFlagWordStandsForItsNamesInBitOrder) {
    struct Case {
        unsigned flags;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {0, {}},
        {11, {"QUIL.FTP", "QUIL.QVX.FetchDeck.Application"}},
        {0x3F, {"QUIL.FTP", "QUIL.QVX.AudioDeck.Application", "QUIL.QVX.FetchDeck.Application", "QUIL.QVX.WatchDeck",
                "QUIL.WebDav"}},
    };
    for (const Case &c : cases) {
        QLIBSZLIST *list = QLIBUserPrivilegeFromFlags(c.flags);
        EXPECT_EQ(Items(list), c.names) << c.flags;
        QLIBCSzListFree(list);
    }
}

// The user database lies in "/tmp", where every user can make names. Whatever
// was planted at its name, the lists are read from a database of root's made
// afresh, readable by all and writable by root only, and no other file is
// read, written or given a mode through the name.
class PrivilegeDatabasePlanted : public Privileges, public ::testing::WithParamInterface<test_support::PlantCase> {};

TEST_P(PrivilegeDatabasePlanted, IsReplacedByADatabaseOfRoots) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    ASSERT_EQ(chmod(dir_.Path("tmp").c_str(), 01777), 0);
    const test_support::Canary canary(dir_.Path("etc/private"));
    test_support::PlantAt(GetParam().plant, dir_.Path("tmp/.db.user"), canary);
    const test_support::Watchdog watchdog;
    ASSERT_EQ(Set("alice", {"QUIL.FTP"}), 0);
    EXPECT_EQ(Get("alice"), (std::vector<std::string>{"QUIL.FTP"}));
    EXPECT_FALSE(watchdog.fired());
    EXPECT_TRUE(canary.Intact());
    EXPECT_TRUE(test_support::IsOwnFile(dir_.Path("tmp/.db.user"), 0644));
}

INSTANTIATE_TEST_SUITE_P(Plants, PrivilegeDatabasePlanted, ::testing::ValuesIn(test_support::kPlantCases),
                         test_support::PlantCaseName);

}  // namespace
