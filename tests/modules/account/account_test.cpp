/*
 * Checks the account-file layer against files in a temporary root. It covers lookups and walks of
 * the password and group files, the lines written back, and the local user listing. It also covers
 * stores of users and groups, where a uid or gid of -1 asks for a free number and a group rename
 * carries its description and users' primary gids along. The batch stores must leave byte for byte
 * what one store per record leaves, renaming each rewritten file once. A store cut short by the
 * file size limit must leave the password file whole so the next store can finish the move.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "quil/account.h"
#include "quil/group.h"
#include "quil/user.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Only jimbob and bob fall in the range the local-user listing returns; root (0) and nobody
// (65534) stay out of it.
const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "jimbob:x:1026:100:Jim Bob:/home/jimbob:/bin/sh\n"
    "bob:x:1027:100:Bob:/home/bob:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexist:/bin/false\n";
// staff has gid 65537 and no members; users lists jimbob and bob after the last colon.
const char kGroup[] =
    "root:x:0:\n"
    "users:x:100:jimbob,bob\n"
    "staff:x:65537:\n";

class AccountFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), kPasswd));
        ASSERT_TRUE(WriteFile(dir_.Path("etc/group"), kGroup));
        std::filesystem::create_directories(dir_.Path("tmp"));   // the named locks
    }
    TempDir dir_;
    // Declared after dir_, so the directory exists before the variable names it and outlives the
    // variable's restoring.
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(AccountFiles, LooksUpTheWholeNameOnly) {
    QUILACCOUNTUSER user;
    // 1 means found; 0 with NOT_FOUND means no entry has exactly this name.
    ASSERT_EQ(QUILAccountUserGet("bob", &user), 1);
    EXPECT_EQ(user.uid, 1027u);
    EXPECT_EQ(user.dir, "/home/bob");
    EXPECT_EQ(QUILAccountUserGet("bo", &user), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    QUILACCOUNTGROUP group;
    ASSERT_EQ(QUILAccountGroupGet("users", &group), 1);
    EXPECT_EQ(group.gid, 100u);
    EXPECT_EQ(group.members, (std::vector<std::string>{"jimbob", "bob"}));
}

TEST_F(AccountFiles, WalksInFileOrderAndStopsOnRequest) {
    std::vector<std::string> names;
    // A nonzero return stops the walk, here at the third entry, so nobody is never seen; the walk
    // itself still returns 0.
    ASSERT_EQ(QUILAccountUserWalk([&](const struct passwd &entry) {
                  names.emplace_back(entry.pw_name);
                  return names.size() == 3 ? 1 : 0;
              }),
              0);
    EXPECT_EQ(names, (std::vector<std::string>{"root", "jimbob", "bob"}));
}

// Files of many entries, an entry longer than the reader's first buffer and
// a last entry without its newline are walked whole, in order.
TEST_F(AccountFiles, WalksLongFilesAndLongEntries) {
    std::string text;
    // Entry 1500 gets a 5000-byte gecos, and entry 2999 gets no newline.
    for (int i = 0; i < 3000; ++i) {
        const std::string gecos = i == 1500 ? std::string(5000, 'g') : "user";
        text += "u" + std::to_string(i) + ":x:" + std::to_string(1000 + i) + ":100:" + gecos + ":/home/u:/bin/sh";
        text += i == 2999 ? "" : "\n";
    }
    ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), text));
    int walked = 0;
    bool inOrder = true;
    size_t longest = 0;
    ASSERT_EQ(QUILAccountUserWalk([&](const struct passwd &entry) {
                  inOrder = inOrder && entry.pw_name == "u" + std::to_string(walked) && entry.pw_uid == 1000u + walked;
                  longest = std::max(longest, std::strlen(entry.pw_gecos));
                  ++walked;
                  return 0;
              }),
              0);
    EXPECT_EQ(walked, 3000);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(longest, 5000u);
    ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), ""));
    // An empty file never calls the callback, so its -1 never takes effect and the walk returns 0.
    EXPECT_EQ(QUILAccountUserWalk([](const struct passwd &) { return -1; }), 0);
}

TEST_F(AccountFiles, TellsAReadErrorFromTheEnd) {
    // A directory opens but cannot be read.
    std::filesystem::remove(dir_.Path("etc/passwd"));
    // A directory at the file's name opens but cannot be read. The walk must report READ rather
    // than treat the failure as the end of the file. The missing group file gives OPEN instead.
    std::filesystem::create_directory(dir_.Path("etc/passwd"));
    EXPECT_EQ(QUILAccountUserWalk([](const struct passwd &) { return 0; }), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_READ);
    std::filesystem::remove(dir_.Path("etc/group"));
    EXPECT_EQ(QUILAccountGroupWalk([](const struct group &) { return 0; }), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
}

TEST_F(AccountFiles, EntriesAreWrittenInTheirFileFormats) {
    QUILACCOUNTUSER user;
    ASSERT_EQ(QUILAccountUserGet("jimbob", &user), 1);
    // The lines carry no trailing newline.
    EXPECT_EQ(QUILAccountUserLine(user), "jimbob:x:1026:100:Jim Bob:/home/jimbob:/bin/sh");
    QUILACCOUNTGROUP group;
    ASSERT_EQ(QUILAccountGroupGet("users", &group), 1);
    EXPECT_EQ(QUILAccountGroupLine(group), "users:x:100:jimbob,bob");
}

TEST_F(AccountFiles, LocalUsersAreTheOrdinaryRangeInFileOrder) {
    QLIBSZLIST *names = QLIBCSzListAlloc(512);
    // Both lists are passed by address, so the calls may hand back a different list. The value
    // returned is the number of entries, here 2.
    ASSERT_EQ(QUILUserEnum(&names), 2);
    EXPECT_STREQ(QLIBCSzListGet(names, 0), "jimbob");
    EXPECT_STREQ(QLIBCSzListGet(names, 1), "bob");
    QLIBCSzListFree(names);
    QUILLOCALUSERINFO *chain = nullptr;
    ASSERT_EQ(QUILLocalUserInfoEnum(&chain), 2);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->uid, 1026);
    ASSERT_NE(chain->pNext, nullptr);
    EXPECT_STREQ(chain->pNext->szName, "bob");
    EXPECT_EQ(chain->pNext->pNext, nullptr);
    // The chain is freed as a whole from its first node.
    QUILLocalUserInfoFree(chain);
}

TEST_F(AccountFiles, AUserStoredWithUidMinusOneMovesToAFreeUid) {
    // The second field of each line is the uid, which a store moves along with the password file.
    ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/private/smbpasswd"),
                          "jimbob:1026:AAAA:BBBB:[U ]:LCT-1:\nbob:1027:CCCC:DDDD:[U ]:LCT-2:\n"));
    QUILUSER user;
    ASSERT_EQ(QUILUserGet("bob", &user), 0);
    // -1 asks the store for a free uid. The test expects 1028, the next number after the taken
    // 1026 and 1027, and a home directory rewritten to /var/services/homes/bob.
    user.uid = -1;
    QLIBSZLIST *names = QLIBCSzListAlloc(512);
    ASSERT_GE(QLIBCSzListPush(&names, "bob"), 0);
    ASSERT_EQ(QUILUserSet(names, &user), 0);
    QLIBCSzListFree(names);
    EXPECT_EQ(user.uid, 1028);
    EXPECT_EQ(ReadFile(dir_.Path("etc/passwd")),
              "root:x:0:0:root:/root:/bin/sh\n"
              "jimbob:x:1026:100:Jim Bob:/home/jimbob:/bin/sh\n"
              "bob:x:1028:100:Bob:/var/services/homes/bob:/bin/sh\n"
              "nobody:x:65534:65534:nobody:/nonexist:/bin/false\n");
    EXPECT_EQ(ReadFile(dir_.Path("usr/quil/etc/private/smbpasswd")),
              "jimbob:1026:AAAA:BBBB:[U ]:LCT-1:\nbob:1028:CCCC:DDDD:[U ]:LCT-2:\n");
    // The password-file checker reads the result as a valid file.
    ASSERT_TRUE(WriteFile(dir_.Path("shadow"), "root:*:1::::::\njimbob:*:1::::::\nbob:*:1::::::\nnobody:*:1::::::\n"));
    const std::string check = "pwck -r -q " + dir_.Path("etc/passwd") + " " + dir_.Path("shadow") + " 2>&1";
    // system returns the exit code in bits 8 to 15. Clearing the 2 << 8 bit lets exit codes 0 and
    // 2 pass, while any other code still fails.
    EXPECT_EQ(std::system(check.c_str()) & ~(2 << 8), 0);   // 2: home directories missing only
}

TEST_F(AccountFiles, AGroupRenamedAndMovedKeepsItsMembersAndDescription) {
    ASSERT_TRUE(WriteFile(dir_.Path("etc/group_desc"), "users:Everyone\nstaff:The staff\n"));
    // carol's primary gid is 65537, staff's, and must follow the group to its new gid.
    ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), std::string(kPasswd) + "carol:x:1030:65537::/h:/bin/sh\n"));
    QUILGROUP group;
    ASSERT_EQ(QUILGroupGet("staff", &group), 0);
    group.name = "staff2";
    group.gid = -1;
    group.members = {"bob"};
    // QUILGroupSet gives 1 for a stored group, whereas QUILUserSet gives 0 for a stored user.
    ASSERT_EQ(QUILGroupSet("staff", &group), 1);
    EXPECT_EQ(group.gid, 65536);
    EXPECT_EQ(ReadFile(dir_.Path("etc/group")), "root:x:0:\nusers:x:100:jimbob,bob\nstaff2:x:65536:bob\n");
    EXPECT_EQ(ReadFile(dir_.Path("etc/group_desc")), "users:Everyone\nstaff2:The staff\n");
    QUILUSER carol;
    ASSERT_EQ(QUILUserGet("carol", &carol), 0);
    EXPECT_EQ(carol.gid, 65536);
    // Renaming onto an existing name is refused and changes nothing.
    group.name = "users";
    // -1, and the group file stays as the first store left it.
    EXPECT_EQ(QUILGroupSet("staff2", &group), -1);
    EXPECT_EQ(ReadFile(dir_.Path("etc/group")), "root:x:0:\nusers:x:100:jimbob,bob\nstaff2:x:65536:bob\n");
}

// ---- Many records in one rewrite of each file ----------------------------------

// The bytes of the account files a test reads back.
std::string Files(const TempDir &dir) {
    // Each file is headed by its name, so one comparison covers all four and a difference shows
    // which file holds it.
    std::string text;
    for (const char *file : {"etc/passwd", "etc/group", "etc/group_desc", "usr/quil/etc/private/smbpasswd"}) {
        text += std::string("== ") + file + "\n" + ReadFile(dir.Path(file));
    }
    return text;
}

struct GroupStoreCase {
    const char *name;
    std::vector<std::string> names;
    std::vector<QUILGROUP> groups;  // name, gid, members
};

// Failures name the case, not its bytes.
void PrintTo(const GroupStoreCase &c, std::ostream *os) { *os << c.name; }

const std::vector<GroupStoreCase> &GroupStoreCases() {
    // In the first case g1 and g2 share gid 102, which user a has as primary gid. The second case
    // renames staff with a fixed gid and g1 with its description. In the third, g2 is renamed away
    // so that g3 can take its name and gid 102 in the same batch.
    static const std::vector<GroupStoreCase> cases = {
        {"FreeGidsInTurnAndSharedOldGid",
         {"g1", "g2", "g3"},
         {{"", -1, {"a"}}, {"", -1, {}}, {"", -1, {"b", "c"}}}},
        {"RenamesWithDescriptionsAndFixedGids",
         {"staff", "g1", "users"},
         {{"staff2", 70000, {"bob"}}, {"renamed", -1, {}}, {"", 100, {"jimbob"}}}},
        {"NameFreedByAnEarlierRename",
         {"g2", "g3"},
         {{"gone", -1, {}}, {"g2", 102, {}}}},
    };
    return cases;
}

class AccountStores : public AccountFiles, public ::testing::WithParamInterface<GroupStoreCase> {
protected:
    // The added users a (gid 102) and c (gid 65537) let primary gids follow the moves. The
    // file-service file holds bob, so its bytes are compared too.
    void Reset() {
        ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), std::string(kPasswd) + "a:x:1030:102::/h:/bin/sh\n"
                                                                            "c:x:1031:65537::/h:/bin/sh\n"));
        ASSERT_TRUE(WriteFile(dir_.Path("etc/group"), std::string(kGroup) + "g1:x:102:a\ng2:x:102:\ng3:x:103:b\n"));
        ASSERT_TRUE(WriteFile(dir_.Path("etc/group_desc"), "users:Everyone\nstaff:The staff\ng1:First\n"));
        ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/private/smbpasswd"), "bob:1027:CC:DD:[U ]:LCT-2:\n"));
    }
};

// The files end as the stores one by one leave them, each renamed at most
// once, and every group gets the gid the one-by-one store gave it.
TEST_P(AccountStores, ManyGroupsLeaveWhatTheStoresOneByOneLeave) {
    const GroupStoreCase &c = GetParam();
    Reset();
    std::vector<int> oneByOneGids;
    for (size_t i = 0; i < c.names.size(); ++i) {
        // A copy per store, since QUILGroupSet writes the gid it chose back into the record.
        QUILGROUP group = c.groups[i];
        ASSERT_EQ(QUILGroupSet(c.names[i].c_str(), &group), 1) << c.names[i];
        oneByOneGids.push_back(group.gid);
    }
    const std::string oneByOne = Files(dir_);
    Reset();
    // Made after Reset, so only the batch store's renames are counted.
    test_support::RenameCounter passwd(dir_.Path("etc"), "passwd");
    test_support::RenameCounter group(dir_.Path("etc"), "group");
    test_support::RenameCounter description(dir_.Path("etc"), "group_desc");
    std::vector<QUILGROUP> groups = c.groups;
    std::vector<int> results;
    // On success, results holds one 0 per group, in the order of the names.
    ASSERT_EQ(QUILGroupSetMany(c.names, groups, &results), 0);
    EXPECT_EQ(Files(dir_), oneByOne);
    std::vector<int> gids;
    for (const QUILGROUP &stored : groups) {
        gids.push_back(stored.gid);
    }
    EXPECT_EQ(gids, oneByOneGids);
    EXPECT_EQ(results, std::vector<int>(c.names.size(), 0));
    // The password and description files may need no rewrite at all, but neither may be renamed
    // twice; the group file always changes.
    EXPECT_LE(passwd.Renames(), 1);
    EXPECT_EQ(group.Renames(), 1);
    EXPECT_LE(description.Renames(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountStores, ::testing::ValuesIn(GroupStoreCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A group that cannot be stored (absent, or renamed onto a taken name) is
// reported; the others are stored.
TEST_F(AccountFiles, ManyGroupsReportTheOnesNotStored) {
    // "missing" has no group, and "staff" would be renamed to the taken "users", so both fail. An
    // empty name keeps "users", and -1 gives it 65536.
    std::vector<QUILGROUP> groups = {{"", -1, {}}, {"users", -1, {}}, {"", -1, {"bob"}}};
    std::vector<int> results;
    EXPECT_EQ(QUILGroupSetMany({"missing", "staff", "users"}, groups, &results), -1);
    EXPECT_EQ(results, (std::vector<int>{-1, -1, 0}));
    EXPECT_EQ(groups[2].gid, 65536);
    EXPECT_EQ(ReadFile(dir_.Path("etc/group")), "root:x:0:\nusers:x:65536:bob\nstaff:x:65537:\n");
}

// Many users moved at once: the same files as one store per user, one rename
// of each file.
TEST_F(AccountFiles, ManyUsersLeaveWhatTheStoresOneByOneLeave) {
    // r1 and r2 share uid 1022, and the file-service file lists r2 before r1, unlike the password
    // file.
    const std::string passwd = std::string(kPasswd) + "r1:x:1022:100::/old/r1:/bin/sh\nr2:x:1022:100:Two:/old/r2:/bin/sh\n";
    const std::string smbpasswd = "r2:1022:AA:BB:[U ]:LCT-1:\nbob:1027:CC:DD:[U ]:LCT-2:\nr1:1022:EE:FF:[U ]:LCT-3:\n";
    const std::vector<const char *> names = {"r2", "bob", "r1"};
    auto reset = [&] {
        ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), passwd));
        ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/private/smbpasswd"), smbpasswd));
    };
    auto record = [](const char *name) {
        QUILUSER user;
        EXPECT_EQ(QUILUserGet(name, &user), 0) << name;
        user.uid = std::string(name) == "bob" ? 1027 : -1;   // bob keeps his uid, gets a new shell
        user.shell = std::string(name) == "bob" ? "/bin/bash" : user.shell;
        return user;
    };
    reset();
    std::vector<int> oneByOneUids;
    for (const char *name : names) {
        QLIBSZLIST *one = QLIBCSzListAlloc(512);
        ASSERT_GE(QLIBCSzListPush(&one, name), 0);
        QUILUSER user = record(name);
        EXPECT_EQ(QUILUserSet(one, &user), 0) << name;
        QLIBCSzListFree(one);
        oneByOneUids.push_back(user.uid);
    }
    const std::string oneByOne = Files(dir_);
    reset();
    test_support::RenameCounter passwdRenames(dir_.Path("etc"), "passwd");
    test_support::RenameCounter smbRenames(dir_.Path("usr/quil/etc/private"), "smbpasswd");
    QLIBSZLIST *list = QLIBCSzListAlloc(512);
    std::vector<QUILUSER> users;
    for (const char *name : names) {
        ASSERT_GE(QLIBCSzListPush(&list, name), 0);
        users.push_back(record(name));
    }
    // users holds one record per name of the list, in the same order.
    EXPECT_EQ(QUILUserSet(list, users.data()), 0);
    QLIBCSzListFree(list);
    EXPECT_EQ(Files(dir_), oneByOne);
    // The batch gives each user the uid its own store gave.
    EXPECT_EQ((std::vector<int>{users[0].uid, users[1].uid, users[2].uid}), oneByOneUids);
    EXPECT_EQ(passwdRenames.Renames(), 1);
    EXPECT_EQ(smbRenames.Renames(), 1);
}

// The password file cannot be written whole (the file size limit cuts it):
// it stays as it was, the file-service lines already moved, and the next
// store completes the move to the same uids.
TEST_F(AccountFiles, ManyUsersCutBeforeThePasswordFileAreCompletedByTheNextStore) {
    // Twenty users share uid 1022, and only r3 has a file-service line.
    std::string passwd = kPasswd;
    for (int i = 0; i < 20; ++i) {
        passwd += "r" + std::to_string(i) + ":x:1022:100::/h:/bin/sh\n";
    }
    ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), passwd));
    ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/private/smbpasswd"), "r3:1022:AA:BB:[U ]:LCT-1:\n"));
    auto store = [] {
        QLIBSZLIST *list = QLIBCSzListAlloc(512);
        std::vector<QUILUSER> users;
        for (int i = 0; i < 20; ++i) {
            const std::string name = "r" + std::to_string(i);
            QLIBCSzListPush(&list, name.c_str());
            QUILUSER user;
            QUILUserGet(name.c_str(), &user);
            user.uid = -1;
            users.push_back(user);
        }
        const int result = QUILUserSet(list, users.data());
        QLIBCSzListFree(list);
        return result;
    };
    const pid_t child = fork();
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is the current size of the password file. The new file is larger, since each
        // "/h" home becomes "/var/services/homes/rN", so its rewrite cannot complete.
        const rlim_t size = static_cast<rlim_t>(passwd.size());
        const struct rlimit limit = {size, size};
        // The child exits 0 only if the limit took effect and the store reported failure.
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && store() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store did not fail";
    EXPECT_EQ(ReadFile(dir_.Path("etc/passwd")), passwd);
    // r3's line already holds the uid 1031, though the password file was not replaced.
    EXPECT_EQ(ReadFile(dir_.Path("usr/quil/etc/private/smbpasswd")), "r3:1031:AA:BB:[U ]:LCT-1:\n");
    // Without the limit, the same store succeeds and gives r3 that same 1031.
    ASSERT_EQ(store(), 0);
    EXPECT_NE(ReadFile(dir_.Path("etc/passwd")).find("r3:x:1031:100::/var/services/homes/r3:/bin/sh\n"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir_.Path("usr/quil/etc/private/smbpasswd")), "r3:1031:AA:BB:[U ]:LCT-1:\n");
    // No working file of the rewrite may be left in etc.
    for (const auto &entry : std::filesystem::directory_iterator(dir_.Path("etc"))) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-rewrite."), std::string::npos) << entry.path();
    }
}

}  // namespace
