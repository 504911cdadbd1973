// Account lines that come in pairs of files, completed by the next run when
// a run was cut between the two.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
#include "test_support/rename_counter.h"
#include "updater/upgrade/accounts.h"

namespace {

using driver_test::Appliance;

TEST(MailAccounts, AShadowLineLeftOutByACutRunIsAddedAlone) {
    Appliance app;
    app.Write("/etc/group", "postfix:x:125:postfix\nmaildrop:x:126:\ndovecot:x:143:dovecot\nusers:x:100:\n");
    app.Write("/etc/passwd", "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0::/root:/bin/sh\n");
    app.Write("/etc/shadow", "root:*:10933:0:99999:7:::\n");
    ASSERT_EQ(UpdateCreateMailDeckUsers(), 0);
    EXPECT_EQ(app.Read("/etc/passwd"),
              "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(app.Read("/etc/shadow"),
              "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\nroot:*:10933:0:99999:7:::\n");
    const std::string group = app.Read("/etc/group");
    ASSERT_EQ(UpdateCreateMailDeckUsers(), 0);
    EXPECT_EQ(app.Read("/etc/shadow"),
              "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\nroot:*:10933:0:99999:7:::\n");
    EXPECT_EQ(app.Read("/etc/group"), group);
}

TEST(AdminGroup, ADescriptionLeftOutByACutRunIsAdded) {
    Appliance app;
    app.Write("/etc/group", "users:x:100:\nadministrators:x:101:admin\n");
    app.Write("/etc/group_desc", "users:System default group\n");
    EXPECT_EQ(UpdateAddAdminGroup(), 0);
    EXPECT_EQ(app.Read("/etc/group_desc"), "users:System default group\nadministrators:System default admin group\n");
    EXPECT_EQ(UpdateAddAdminGroup(), 0);
    EXPECT_EQ(app.Read("/etc/group_desc"), "users:System default group\nadministrators:System default admin group\n");
    // Another group of that name (a gid of the local range, not the admins')
    // keeps its own description, or none.
    app.Write("/etc/group", "administrators:x:500:admin\n");
    app.Write("/etc/group_desc", "");
    EXPECT_EQ(UpdateAddAdminGroup(), 0);
    EXPECT_EQ(app.Read("/etc/group_desc"), "");
}

TEST(ReservedIds, AMoveCutBeforeThePasswordLineIsCompletedByTheNextRun) {
    Appliance app;
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nreserved:x:1022:100::/volume1/homes/reserved:/bin/sh\n"
                             "other:x:1027:100::/var/services/homes/other:/bin/sh\n");
    app.Write("/etc/group", "users:x:100:\n");
    app.Write("/etc/quiluser.conf", "other:11:\n");
    // The cut run had added the user's configuration line and moved its
    // file-service line to the free uid, not yet its password line.
    app.Write("/usr/quil/etc/private/smbpasswd", "reserved:1026:XX:YY:[U ]:LCT-1:\nother:1027:XX:YY:[U ]:LCT-1:\n");
    EXPECT_EQ(UpdateRenewReservedIds(), 0);
    EXPECT_EQ(app.Read("/etc/passwd"), "root:x:0:0::/root:/bin/sh\nreserved:x:1026:100::/var/services/homes/reserved:/bin/sh\n"
                                       "other:x:1027:100::/var/services/homes/other:/bin/sh\n");
    EXPECT_EQ(app.Read("/usr/quil/etc/private/smbpasswd"), "reserved:1026:XX:YY:[U ]:LCT-1:\nother:1027:XX:YY:[U ]:LCT-1:\n");
    EXPECT_EQ(app.Read("/etc/quiluser.conf"), "other:11:\nreserved:11:\n");
}

TEST(AdminGroup, ARenameCutBeforeTheGroupLineIsCompletedByTheNextRun) {
    Appliance app;
    app.Write("/etc/group", "users:x:100:\nadministrators:x:70000:admin\nadministrators1:x:70001:\n");
    // The cut run had renamed the imported group's description only.
    app.Write("/etc/group_desc", "users:System default group\nadministrators2:imported\nadministrators1:other\n");
    EXPECT_EQ(UpdateAddAdminGroup(), 0);
    EXPECT_EQ(app.Read("/etc/group"), "users:x:100:\nadministrators2:x:70000:admin\nadministrators1:x:70001:\n"
                                      "administrators:x:101:admin\n");
    EXPECT_EQ(app.Read("/etc/group_desc"), "users:System default group\nadministrators2:imported\nadministrators1:other\n"
                                           "administrators:System default admin group\n");
}

// The missing lines of each account file go in with one rename of that file,
// in the order the additions one by one gave them.
TEST(MailAccounts, EachFileIsRenamedOnceWithAllItsLines) {
    Appliance app;
    app.Write("/etc/group", "users:x:100:\n");
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
    app.Write("/etc/shadow", "root:*:10933:0:99999:7:::\n");
    test_support::RenameCounter group(app.Path("/etc"), "group");
    test_support::RenameCounter passwd(app.Path("/etc"), "passwd");
    test_support::RenameCounter shadow(app.Path("/etc"), "shadow");
    ASSERT_EQ(UpdateCreateMailDeckUsers(), 0);
    EXPECT_EQ(app.Read("/etc/group"), "dovecot:x:143:dovecot\nmaildrop:x:126:\npostfix:x:125:postfix\nusers:x:100:\n");
    EXPECT_EQ(app.Read("/etc/passwd"),
              "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin\n"
              "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin\nroot:x:0:0::/root:/bin/sh\n");
    EXPECT_EQ(app.Read("/etc/shadow"),
              "dovecot:*:10933:0:99999:7:::\npostfix:*:10933:0:99999:7:::\nroot:*:10933:0:99999:7:::\n");
    EXPECT_EQ(group.Renames(), 1);
    EXPECT_EQ(passwd.Renames(), 1);
    EXPECT_EQ(shadow.Renames(), 1);
}

// Every user on the reserved uid moves to its own free uid, with one rename
// of the password file and one of the file-service password file.
TEST(ReservedIds, ManyMovedUsersRenameEachFileOnce) {
    Appliance app;
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nr1:x:1022:100::/volume1/homes/r1:/bin/sh\n"
                             "other:x:1026:100::/var/services/homes/other:/bin/sh\n"
                             "r2:x:1022:100:Second:/volume1/homes/r2:/bin/sh\nr3:x:1022:100::/volume1/homes/r3:/bin/sh\n");
    app.Write("/etc/group", "users:x:100:\n");
    app.Write("/usr/quil/etc/private/smbpasswd", "r1:1022:AA:BB:[U ]:LCT-1:\nother:1026:XX:YY:[U ]:LCT-1:\n"
                                                 "r3:1022:CC:DD:[U ]:LCT-2:\n");
    test_support::RenameCounter passwd(app.Path("/etc"), "passwd");
    test_support::RenameCounter smbpasswd(app.Path("/usr/quil/etc/private"), "smbpasswd");
    EXPECT_EQ(UpdateRenewReservedIds(), 0);
    EXPECT_EQ(app.Read("/etc/passwd"), "root:x:0:0::/root:/bin/sh\nr1:x:1027:100::/var/services/homes/r1:/bin/sh\n"
                                       "other:x:1026:100::/var/services/homes/other:/bin/sh\n"
                                       "r2:x:1028:100:Second:/var/services/homes/r2:/bin/sh\n"
                                       "r3:x:1029:100::/var/services/homes/r3:/bin/sh\n");
    EXPECT_EQ(app.Read("/usr/quil/etc/private/smbpasswd"), "r1:1027:AA:BB:[U ]:LCT-1:\nother:1026:XX:YY:[U ]:LCT-1:\n"
                                                           "r3:1029:CC:DD:[U ]:LCT-2:\n");
    EXPECT_EQ(passwd.Renames(), 1);
    EXPECT_EQ(smbpasswd.Renames(), 1);
}

// Every group on the reserved gid moves to its own free gid, its users with
// it, with one rename of the group file and one of the password file.
TEST(ReservedIds, ManyMovedGroupsRenameEachFileOnce) {
    Appliance app;
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\na:x:1030:102::/var/services/homes/a:/bin/sh\n"
                             "b:x:1031:100::/var/services/homes/b:/bin/sh\n");
    app.Write("/etc/group", "users:x:100:\ng1:x:102:a\nhigh:x:65536:\ng2:x:102:b\ng3:x:102:\n");
    test_support::RenameCounter passwd(app.Path("/etc"), "passwd");
    test_support::RenameCounter group(app.Path("/etc"), "group");
    EXPECT_EQ(UpdateRenewReservedIds(), 0);
    // The first group takes the users of the shared gid, as the stores one
    // after another left them.
    EXPECT_EQ(app.Read("/etc/group"), "users:x:100:\ng1:x:65537:a\nhigh:x:65536:\ng2:x:65538:b\ng3:x:65539:\n");
    EXPECT_EQ(app.Read("/etc/passwd"), "root:x:0:0::/root:/bin/sh\na:x:1030:65537::/var/services/homes/a:/bin/sh\n"
                                       "b:x:1031:100::/var/services/homes/b:/bin/sh\n");
    EXPECT_EQ(group.Renames(), 1);
    EXPECT_EQ(passwd.Renames(), 1);
}

// Users on the reserved uid and a group on the reserved gid that is their
// primary group move together: the password file is renamed once, with the
// new uids and the group's new gid, and the group file once.
TEST(ReservedIds, MovedUsersAndTheirMovedPrimaryGroupRenameThePasswordFileOnce) {
    Appliance app;
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nr1:x:1022:102::/volume1/homes/r1:/bin/sh\n"
                             "b:x:1031:102::/var/services/homes/b:/bin/sh\nc:x:1032:100::/var/services/homes/c:/bin/sh\n");
    app.Write("/etc/group", "users:x:100:\ng1:x:102:b\n");
    app.Write("/usr/quil/etc/private/smbpasswd", "r1:1022:AA:BB:[U ]:LCT-1:\n");
    test_support::RenameCounter passwd(app.Path("/etc"), "passwd");
    test_support::RenameCounter group(app.Path("/etc"), "group");
    EXPECT_EQ(UpdateRenewReservedIds(), 0);
    EXPECT_EQ(app.Read("/etc/passwd"), "root:x:0:0::/root:/bin/sh\nr1:x:1026:65536::/var/services/homes/r1:/bin/sh\n"
                                       "b:x:1031:65536::/var/services/homes/b:/bin/sh\n"
                                       "c:x:1032:100::/var/services/homes/c:/bin/sh\n");
    EXPECT_EQ(app.Read("/etc/group"), "users:x:100:\ng1:x:65536:b\n");
    EXPECT_EQ(app.Read("/usr/quil/etc/private/smbpasswd"), "r1:1026:AA:BB:[U ]:LCT-1:\n");
    EXPECT_EQ(passwd.Renames(), 1);
    EXPECT_EQ(group.Renames(), 1);
}

// A run cut after the password file moved the users of a group on the
// reserved gid, before the group line: the next run stores the group on the
// gid its users already have.
TEST(ReservedIds, AGroupMoveCutBeforeTheGroupLineIsCompletedByTheNextRun) {
    Appliance app;
    app.Write("/etc/passwd", "root:x:0:0::/root:/bin/sh\nb:x:1031:65536::/var/services/homes/b:/bin/sh\n");
    app.Write("/etc/group", "users:x:100:\ng1:x:102:b\n");
    test_support::RenameCounter passwd(app.Path("/etc"), "passwd");
    EXPECT_EQ(UpdateRenewReservedIds(), 0);
    EXPECT_EQ(app.Read("/etc/group"), "users:x:100:\ng1:x:65536:b\n");
    EXPECT_EQ(app.Read("/etc/passwd"), "root:x:0:0::/root:/bin/sh\nb:x:1031:65536::/var/services/homes/b:/bin/sh\n");
    EXPECT_EQ(passwd.Renames(), 0);
}

}  // namespace

