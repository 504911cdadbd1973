// Account lines that come in pairs of files, completed by the next run when
// a run was cut between the two.
#include <gtest/gtest.h>

#include <string>

#include "driver_fixture.h"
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

}  // namespace
