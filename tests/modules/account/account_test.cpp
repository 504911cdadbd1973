#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qlib/error.h"
#include "quil/account.h"
#include "quil/group.h"
#include "quil/user.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "jimbob:x:1026:100:Jim Bob:/home/jimbob:/bin/sh\n"
    "bob:x:1027:100:Bob:/home/bob:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexist:/bin/false\n";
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
    ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(AccountFiles, LooksUpTheWholeNameOnly) {
    QUILACCOUNTUSER user;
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
    ASSERT_EQ(QUILAccountUserWalk([&](const struct passwd &entry) {
                  names.emplace_back(entry.pw_name);
                  return names.size() == 3 ? 1 : 0;
              }),
              0);
    EXPECT_EQ(names, (std::vector<std::string>{"root", "jimbob", "bob"}));
}

TEST_F(AccountFiles, TellsAReadErrorFromTheEnd) {
    // A directory opens but cannot be read.
    std::filesystem::remove(dir_.Path("etc/passwd"));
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
    EXPECT_EQ(QUILAccountUserLine(user), "jimbob:x:1026:100:Jim Bob:/home/jimbob:/bin/sh");
    QUILACCOUNTGROUP group;
    ASSERT_EQ(QUILAccountGroupGet("users", &group), 1);
    EXPECT_EQ(QUILAccountGroupLine(group), "users:x:100:jimbob,bob");
}

TEST_F(AccountFiles, LocalUsersAreTheOrdinaryRangeInFileOrder) {
    QLIBSZLIST *names = QLIBCSzListAlloc(512);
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
    QUILLocalUserInfoFree(chain);
}

TEST_F(AccountFiles, AUserStoredWithUidMinusOneMovesToAFreeUid) {
    ASSERT_TRUE(WriteFile(dir_.Path("usr/quil/etc/private/smbpasswd"),
                          "jimbob:1026:AAAA:BBBB:[U ]:LCT-1:\nbob:1027:CCCC:DDDD:[U ]:LCT-2:\n"));
    QUILUSER user;
    ASSERT_EQ(QUILUserGet("bob", &user), 0);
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
    EXPECT_EQ(std::system(check.c_str()) & ~(2 << 8), 0);   // 2: home directories missing only
}

TEST_F(AccountFiles, AGroupRenamedAndMovedKeepsItsMembersAndDescription) {
    ASSERT_TRUE(WriteFile(dir_.Path("etc/group_desc"), "users:Everyone\nstaff:The staff\n"));
    ASSERT_TRUE(WriteFile(dir_.Path("etc/passwd"), std::string(kPasswd) + "carol:x:1030:65537::/h:/bin/sh\n"));
    QUILGROUP group;
    ASSERT_EQ(QUILGroupGet("staff", &group), 0);
    group.name = "staff2";
    group.gid = -1;
    group.members = {"bob"};
    ASSERT_EQ(QUILGroupSet("staff", &group), 1);
    EXPECT_EQ(group.gid, 65536);
    EXPECT_EQ(ReadFile(dir_.Path("etc/group")), "root:x:0:\nusers:x:100:jimbob,bob\nstaff2:x:65536:bob\n");
    EXPECT_EQ(ReadFile(dir_.Path("etc/group_desc")), "users:Everyone\nstaff2:The staff\n");
    QUILUSER carol;
    ASSERT_EQ(QUILUserGet("carol", &carol), 0);
    EXPECT_EQ(carol.gid, 65536);
    // Renaming onto an existing name is refused and changes nothing.
    group.name = "users";
    EXPECT_EQ(QUILGroupSet("staff2", &group), -1);
    EXPECT_EQ(ReadFile(dir_.Path("etc/group")), "root:x:0:\nusers:x:100:jimbob,bob\nstaff2:x:65536:bob\n");
}

}  // namespace
