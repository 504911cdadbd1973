// Upgrade steps of backup tasks and iSCSI targets on small hand-made
// appliances; the converted files are read back through the library.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "test_support/rename_counter.h"
#include "qlib/file.h"
#include "quil/backup.h"
#include "quil/iscsi.h"
#include "updater/upgrade/backup.h"

namespace {

using driver_test::Appliance;

// Reads one key of one INI section straight from the file, so the tests check what was written
// rather than what the library caches. Any nonzero return from the reader becomes "<absent>",
// which keeps a missing key apart from a key stored with an empty value. Values longer than 4095
// bytes would be cut short.
std::string SectionValue(const char *file, const std::string &section, const char *key) {
    char value[4096] = {};
    if (QLIBCFileGetSectionValue(file, section.c_str(), key, value, sizeof value) != 0) {
        return "<absent>";
    }
    return value;
}

// Each case gives a comma-separated share list, the room allowed for the output, the expected
// return code and the expected output. "a,b" becomes "/a:/b", which is 5 characters plus the
// terminator, so a capacity of 6 fits and 5 is refused with -1. A null list is also refused, and
// an empty list returns 0 without writing anything.
TEST(SharesToFolders, Cases) {
    struct Case {
        const char *shares;
        int capacity;
        int result;
        // Holds the expected contents of the output buffer afterwards, where "keep" means the call
        // left it untouched.
        const char *folders;
    } cases[] = {
        {"a,b", 64, 0, "/a:/b"},   {"", 64, 0, "keep"},     {"one", 64, 0, "/one"}, {"my docs,x", 64, 0, "/my docs:/x"},
        {"a,b", 6, 0, "/a:/b"},    {"a,b", 5, -1, "keep"},  {"a", 1, -1, "keep"},   {nullptr, 64, -1, "keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shares != nullptr ? c.shares : "(null)");
        // The buffer is filled with "keep" beforehand so the check can tell whether the call wrote
        // anything. Every capacity in the table is at most 64, so the call can never write past
        // this buffer.
        char out[64] = "keep";
        EXPECT_EQ(UPDTSharesToFolders(c.shares, out, c.capacity), c.result);
        EXPECT_STREQ(out, c.folders);  // an empty list writes nothing
    }
}

// Each task is converted on its own: a task with neither list is logged and
// fails the step, and every other task of its file and of the later files is
// converted all the same.
TEST(BkpSharesToFolders, ABadTaskDoesNotStopTheOthers) {
    Appliance app;
    app.Write(QUIL_LOCALBKP_CONF, "[done]\n\tbkp_folders=\"/x\"\n[bad]\n\tdest_type=\"usb\"\n"
                                  "[todo]\n\tbkp_shares=\"a,b\"\n\tdest_type=\"usb\"\n");
    // In the network file, an empty bkp_folders next to a non-empty bkp_shares still counts as
    // unconverted ("stored" becomes "/d:/e"). When both lists are set, the folders win and the
    // shares are dropped ("both"). When both are empty, the task keeps an empty folder list
    // ("none") and does not fail.
    app.Write(QUIL_NETBKP_CONF, "[broken]\n\tbkp_ip=\"1.2.3.4\"\n[stored]\n\tbkp_folders=\"\"\n\tbkp_shares=\"d,e\"\n"
                                "[both]\n\tbkp_folders=\"/x\"\n\tbkp_shares=\"y\"\n[none]\n\tbkp_folders=\"\"\n\tbkp_shares=\"\"\n");
    app.Write(QUIL_NETBKPS3_CONF, "[cloud]\n\tbkp_shares=\"c\"\n");
    // The step returns -1 because at least one task failed, even though every other task was
    // converted.
    EXPECT_EQ(UpdateBkpSharesToFolders(), -1);
    struct Expected {
        const char *file;
        const char *task;
        const char *folders;
        const char *shares;
    } expected[] = {
        {QUIL_LOCALBKP_CONF, "done", "/x", "<absent>"},     {QUIL_LOCALBKP_CONF, "bad", "<absent>", "<absent>"},
        {QUIL_LOCALBKP_CONF, "todo", "/a:/b", "<absent>"},  {QUIL_NETBKP_CONF, "broken", "<absent>", "<absent>"},
        {QUIL_NETBKP_CONF, "stored", "/d:/e", "<absent>"},  {QUIL_NETBKP_CONF, "both", "/x", "<absent>"},
        {QUIL_NETBKP_CONF, "none", "", "<absent>"},         {QUIL_NETBKPS3_CONF, "cloud", "/c", "<absent>"},
    };
    // In every row bkp_shares must be gone, including in the failed tasks, which never had that
    // key.
    for (const Expected &e : expected) {
        SCOPED_TRACE(std::string(e.file) + " " + e.task);
        EXPECT_EQ(SectionValue(e.file, e.task, "bkp_folders"), e.folders);
        EXPECT_EQ(SectionValue(e.file, e.task, "bkp_shares"), e.shares);
    }
    // Keys other than the two lists survive the rewrite of a converted task.
    EXPECT_EQ(SectionValue(QUIL_LOCALBKP_CONF, "todo", "dest_type"), "usb");
    const std::string messages = app.Read("/var/log/messages");
    // Each bad task is named in the log, and so is each file that held one.
    for (const char *line : {"Fail to convert bkp_share to bkp_folder in /etc/quillocalbkp.conf: task [bad]",
                             "Fail to convert bkp_share to bkp_folder in /etc/quilnetbkp.conf: task [broken]",
                             "Failed to UpdateLocalBkpConf", "Failed to UpdateNetBkpConf"}) {
        EXPECT_NE(messages.find(line), std::string::npos) << line << "\n" << messages;
    }
    // The S3 file had no failing task, so no failure is logged for it.
    EXPECT_EQ(messages.find("Failed to UpdateS3BkpConf"), std::string::npos) << messages;

    // A second run changes nothing; the bad tasks still fail it.
    const std::string local = app.Read(QUIL_LOCALBKP_CONF);
    const std::string net = app.Read(QUIL_NETBKP_CONF);
    // Running the step again leaves the files byte for byte the same, and it still returns -1
    // while the bad tasks remain.
    EXPECT_EQ(UpdateBkpSharesToFolders(), -1);
    EXPECT_EQ(app.Read(QUIL_LOCALBKP_CONF), local);
    EXPECT_EQ(app.Read(QUIL_NETBKP_CONF), net);

    // With the bad tasks gone, the step succeeds. The S3 file from the first run is already
    // converted, so it adds no failure.
    app.Write(QUIL_LOCALBKP_CONF, "[done]\n\tbkp_folders=\"/x\"\n");
    app.Write(QUIL_NETBKP_CONF, "[fixed]\n\tbkp_shares=\"\"\n");
    EXPECT_EQ(UpdateBkpSharesToFolders(), 0);
    // A task whose only list is an empty bkp_shares ends up with an empty bkp_folders, not with a
    // missing one.
    EXPECT_EQ(SectionValue(QUIL_NETBKP_CONF, "fixed", "bkp_folders"), "");
}

// Every task file is rewritten once, however many of its tasks are converted.
TEST(BkpSharesToFolders, EachTaskFileIsRewrittenOnce) {
    Appliance app;
    // Fifty tasks per file make a rewrite per task show up as fifty renames instead of one.
    constexpr int kTasks = 50;
    const struct {
        const char *file;
        const char *name;
    } files[] = {{QUIL_LOCALBKP_CONF, "quillocalbkp.conf"},
                 {QUIL_NETBKP_CONF, "quilnetbkp.conf"},
                 {QUIL_NETBKPS3_CONF, "quilnetbkps3.conf"}};
    for (const auto &f : files) {
        std::string text;
        for (int i = 0; i < kTasks; ++i) {
            // Task i lists "si,my docs". The space in the share name must survive, so t0 becomes
            // "/s0:/my docs".
            text += "[t" + std::to_string(i) + "]\n\tbkp_shares=\"s" + std::to_string(i) + ",my docs\"\n";
        }
        app.Write(f.file, text);
    }
    std::vector<std::unique_ptr<test_support::RenameCounter>> watches;
    for (const auto &f : files) {
        // One watcher per file, all on /etc. Each watcher is matched to its file by the file's
        // name.
        watches.push_back(std::make_unique<test_support::RenameCounter>(app.Path("/etc"), f.name));
        // If the watch could not be set up, the rename counts would mean nothing, so the test
        // stops here.
        ASSERT_TRUE(watches.back()->watching());
    }
    ASSERT_EQ(UpdateBkpSharesToFolders(), 0);
    for (size_t i = 0; i < std::size(files); ++i) {
        SCOPED_TRACE(files[i].file);
        // Each file must see exactly one rename, meaning the whole file was replaced once rather
        // than once per task.
        EXPECT_EQ(watches[i]->Renames(), 1);
        EXPECT_EQ(SectionValue(files[i].file, "t0", "bkp_folders"), "/s0:/my docs");
        EXPECT_EQ(SectionValue(files[i].file, "t49", "bkp_folders"), "/s49:/my docs");
        // No task anywhere in the file may keep a bkp_shares key.
        EXPECT_EQ(app.Read(files[i].file).find("bkp_shares"), std::string::npos);
    }
    // Converted: a second run rewrites nothing.
    ASSERT_EQ(UpdateBkpSharesToFolders(), 0);
    for (const auto &watch : watches) {
        // The expected 0 after the second run shows that each Renames() call counts only the
        // renames since the previous call.
        EXPECT_EQ(watch->Renames(), 0);
    }
}

TEST(NetbkpConfigServerName, ManyTasksAreWrittenInOneRewrite) {
    Appliance app;
    // The hostname and the eth0 address are set up here, as in the other tests of this step and of
    // the local-backup step.
    app.Write("/proc/sys/kernel/hostname", "nas\n");
    app.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    constexpr int kTasks = 60;
    std::string text;
    for (int i = 0; i < kTasks; ++i) {
        const std::string n = std::to_string(i);
        // Every server name starts with '*' and differs from bkp_ip, so each of the 60 tasks must
        // be changed. Even so, the file may be renamed only once.
        text += "[t" + n + "]\n\tbkp_server=\"*host" + n + "\"\n\tbkp_ip=\"10.0.0.1\"\n";
    }
    app.Write(QUIL_NETBKP_CONF, text);
    test_support::RenameCounter watch(app.Path("/etc"), "quilnetbkp.conf");
    ASSERT_TRUE(watch.watching());
    ASSERT_EQ(UpdateNetbkpConfigServerName(), 0);
    EXPECT_EQ(watch.Renames(), 1);
    // The star is removed and the rest of the name is kept, for both the first and the last task.
    EXPECT_EQ(SectionValue(QUIL_NETBKP_CONF, "t0", "bkp_server"), "host0");
    EXPECT_EQ(SectionValue(QUIL_NETBKP_CONF, "t59", "bkp_server"), "host59");
}

TEST(NetbkpConfigServerName, CleansStarredNames) {
    Appliance app;
    app.Write("/proc/sys/kernel/hostname", "nas\n");
    app.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    // The tasks cover four cases: a starred name equal to its IP, a starred host name, an
    // unstarred name equal to its IP, and a name with two stars.
    app.Write(QUIL_NETBKP_CONF,
              "[same]\n\tbkp_server=\"*10.0.0.1\"\n\tbkp_ip=\"10.0.0.1\"\n"
              "[host]\n\tbkp_server=\"*nas2.example.com\"\n\tbkp_ip=\"10.0.0.2\"\n"
              "[plain]\n\tbkp_server=\"10.0.0.3\"\n\tbkp_ip=\"10.0.0.3\"\n"
              "[twostars]\n\tbkp_server=\"**x\"\n\tbkp_ip=\"10.0.0.4\"\n");
    ASSERT_EQ(UpdateNetbkpConfigServerName(), 0);
    void **conf = nullptr;
    // The library reads the converted file back and reports 4 tasks. The indexes below assume the
    // tasks come back in file order.
    ASSERT_EQ(QUILBackupConfGetAll(&conf, QUIL_BKP_KIND_NET), 4);
    // The entries come back through a void** array, so they are viewed as network-backup records
    // here.
    auto **tasks = reinterpret_cast<QUILNETBKPCONF **>(conf);
    // A server name that is only the task's own IP, with or without a star, is cleared to an empty
    // string ("same", and "plain" at index 2).
    EXPECT_STREQ(tasks[0]->szBkpServer, "");
    EXPECT_STREQ(tasks[1]->szBkpServer, "nas2.example.com");
    EXPECT_STREQ(tasks[2]->szBkpServer, "");
    // "**x" ends up as "x", so both leading stars are removed.
    EXPECT_STREQ(tasks[3]->szBkpServer, "x");
    // Freed with the same count and kind that were used to fetch the records.
    QUILBackupConfFreeAll(conf, 4, QUIL_BKP_KIND_NET);
    const std::string first = app.Read(QUIL_NETBKP_CONF);
    // A second run finds nothing left to clean and leaves the file byte for byte the same.
    ASSERT_EQ(UpdateNetbkpConfigServerName(), 0);
    EXPECT_EQ(app.Read(QUIL_NETBKP_CONF), first);
    // No task file: no tasks to clean.
    app.Remove(QUIL_NETBKP_CONF);
    // A missing network task file counts as success, not as an error.
    EXPECT_EQ(UpdateNetbkpConfigServerName(), 0);
}

TEST(Localbkp, ARunCutAfterStoringTheTaskIsFinishedByTheNextOne) {
    Appliance app;
    // The old release's settings: the USB-backup share list, an ID, a result, and one unrelated
    // key that must survive.
    app.Write("/etc/quilinfo.conf", "usbbkpshares=\"a\"\nother=\"1\"\nusbbkpid=\"\"\nusbbkpresult=\"Finished\"\n");
    // The old job runs the USB backup program. Its schedule fields (10 1 * * 1,3,5) must carry
    // over to the new job.
    app.Write("/etc/crontab", "10\t1\t*\t*\t1,3,5\troot\t/usr/quil/bin/quilusbbkp\n");
    // The cut run had stored the task, not yet removed the old settings
    // and moved the job.
    app.Write(QUIL_LOCALBKP_CONF, "[MyBackupSet]\n\tdest_share=\"usbbackup\"\n\tbkp_folders=\"/a\"\n");
    const std::string task = app.Read(QUIL_LOCALBKP_CONF);
    // The stored task is taken as the step's finished work, so the step returns 0 instead of
    // creating the task again.
    EXPECT_EQ(UpdateLocalbkp(), 0);  // the task was stored before: the step's work is done
    EXPECT_EQ(app.Read(QUIL_LOCALBKP_CONF), task);
    // Only the unrelated key remains in the settings, so the USB-backup keys were removed even on
    // this resumed run.
    EXPECT_EQ(app.Read("/etc/quilinfo.conf"), "other=\"1\"\n");
    // The job keeps its schedule and user, and now runs the local backup with the task name
    // quoted.
    EXPECT_EQ(app.Read("/etc/crontab"), "10\t1\t*\t*\t1,3,5\troot\t/usr/quil/bin/quillocalbkp -a \"MyBackupSet\"\n");
}

TEST(Localbkp, AnExistingLocalTaskFileIsLeftAsItIs) {
    Appliance app;
    // A local task file that already exists means the step has nothing to create.
    app.Write(QUIL_LOCALBKP_CONF, "[mine]\n\tdest_type=\"usb\"\n");
    EXPECT_EQ(UpdateLocalbkp(), 0);
    EXPECT_EQ(app.Read(QUIL_LOCALBKP_CONF), "[mine]\n\tdest_type=\"usb\"\n");
    // The step logs its outcome with err=0 even though it did nothing.
    EXPECT_TRUE(app.Logged("UpdateLocalbkp, err=0")) << app.Messages();
}

// A release without any share: the local task is stored with an empty
// folder list, which the share-list conversion takes as converted.
TEST(Localbkp, NoSharesAtAllGiveAnEmptyFolderList) {
    Appliance app;
    app.Write("/proc/sys/kernel/hostname", "nas\n");
    app.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    app.Write("/etc.defaults/quilinfo.conf", "maxshares=\"4\"\n");
    // The old USB share list is empty, so the step falls back to the shares defined in smb.conf.
    app.Write("/etc/quilinfo.conf", "usbbkpshares=\"\"\nusbbkpid=\"\"\nother=\"1\"\n");
    // smb.conf has only the global, homes and printers sections, none of which count as a backup
    // share here, so the folder list comes out empty.
    app.Write("/usr/quil/etc/smb.conf", "[global]\n[homes]\n[printers]\n");
    ASSERT_EQ(UpdateLocalbkp(), 0);
    EXPECT_NE(app.Read(QUIL_LOCALBKP_CONF).find("\tbkp_folders=\"\"\n"), std::string::npos) << app.Read(QUIL_LOCALBKP_CONF);
    const std::string task = app.Read(QUIL_LOCALBKP_CONF);
    // The share-list conversion takes the empty bkp_folders as already converted and leaves the
    // file untouched.
    EXPECT_EQ(UpdateBkpSharesToFolders(), 0);
    EXPECT_EQ(app.Read(QUIL_LOCALBKP_CONF), task);
}

TEST(Localbkp, AllSharesWhenNoneAreListed) {
    Appliance app;
    app.Write("/proc/sys/kernel/hostname", "nas\n");
    app.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    app.Write("/etc.defaults/quilinfo.conf", "maxshares=\"4\"\n");
    app.Write("/etc/quilinfo.conf", "usbbkpshares=\"\"\nusbbkpid=\"\"\nother=\"1\"\n");
    // The global and homes sections are skipped, [a] and [b c] are taken in file order, and the
    // space in "b c" is kept, giving "/a:/b c".
    app.Write("/usr/quil/etc/smb.conf", "[global]\n[a]\n[homes]\n[b c]\n");
    ASSERT_EQ(UpdateLocalbkp(), 0);
    EXPECT_EQ(SectionValue(QUIL_LOCALBKP_CONF, "MyBackupSet", "bkp_folders"), "/a:/b c");
    // SectionValue returns "" here rather than "<absent>", so the key is present with an empty
    // value.
    EXPECT_EQ(SectionValue(QUIL_LOCALBKP_CONF, "MyBackupSet", "last_bkp_time"), "");  // written, empty: no backup yet
    // The old USB-backup keys are removed once the task has been stored.
    EXPECT_EQ(app.Read("/etc/quilinfo.conf"), "other=\"1\"\n");
}

// A share count whose list room an int cannot hold (8712768 shares of 493
// bytes wrapped to some 420 KB) is refused, and nothing is moved.
TEST(Localbkp, ShareCountBeyondTheRoomOfAnIntIsRefused) {
    Appliance app;
    app.Write("/proc/sys/kernel/hostname", "nas\n");
    app.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    // Huge share maximum: the value the test comment above describes.
    app.Write("/etc.defaults/quilinfo.conf", "maxshares=\"8712768\"\n");
    app.Write("/etc/quilinfo.conf", "usbbkpshares=\"\"\nusbbkpid=\"\"\nother=\"1\"\n");
    app.Write("/usr/quil/etc/smb.conf", "[global]\n[a]\n");
    EXPECT_EQ(UpdateLocalbkp(), -1);
    // The task file is not created when the step refuses.
    EXPECT_FALSE(app.Exists(QUIL_LOCALBKP_CONF));
    EXPECT_NE(app.Read("/var/log/messages").find("out of memory!! size=[0]"), std::string::npos);
    // The old settings stay exactly as they were, so a refused run loses no data.
    EXPECT_EQ(app.Read("/etc/quilinfo.conf"), "usbbkpshares=\"\"\nusbbkpid=\"\"\nother=\"1\"\n");
}

// --- iSCSI migration

std::string OldTarget(int tid, const char *extra = "", const char *rootpath = "/volume1/lun.img") {
    // Builds one old-format target section with header [t<tid>], the given tid, an IQN ending in
    // "t<tid>", and the given rootpath. Any extra text is appended after the fixed keys, so it can
    // add keys such as max_sessions or lun that the base section lacks.
    return "[t" + std::to_string(tid) + "]\ntid=" + std::to_string(tid) + "\nname=iqn.x:t" + std::to_string(tid) +
           "\nenabled=yes\nrootpath=" + rootpath +
           "\nbytes=1024\nauthen=no\nusername=u\npassword=p\nmutual=no\nmutual_username=mu\n"
           "mutual_password=mp\nhdr_chksum=no\ndata_chksum=no\nsend_seg_bytes=1\nrecv_seg_bytes=2\n" +
           extra;
}

class IscsiMigration : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the directory that the new iSCSI files are written to.
        app_.MakeDir("/usr/quil/etc");
        // A maximum of 8 leaves room for Target-1 through Target-8 in every fixture test that does
        // not change it.
        app_.Write("/etc/quilinfo.conf", "max_iscsitrgs=\"8\"\n");
    }
    Appliance app_;
};

// No old target file (none ever, or migrated before): nothing to do.
TEST_F(IscsiMigration, NoOldFile) {
    EXPECT_EQ(UpdateMigrateISCSIConf(), 0);
    // Having no old file still logs the step's outcome with err=0.
    EXPECT_NE(app_.Read("/var/log/messages").find("UpdateMigrateISCSIConf, err=0"), std::string::npos);
    // No new target file is created when there is nothing to migrate.
    EXPECT_FALSE(app_.Exists("/usr/quil/etc/iscsi_target.conf"));
}

TEST_F(IscsiMigration, SkippedSectionsDoNotKeepTheOldFile) {
    // Sections: tid 0 and tid 257 are out of range, tid 3 has a rootpath that is not a known
    // device, the "partial" section lacks most keys, and tid 5 is valid.
    app_.Write("/etc/iscsitrg.conf", OldTarget(0) + OldTarget(257) + OldTarget(3, "", "/mnt/x") +
                                         "[partial]\ntid=4\nname=n\n" + OldTarget(5));
    // Skipped sections do not fail the step. It returns 0 and moves the old file to its .bak name.
    EXPECT_EQ(UpdateMigrateISCSIConf(), 0);
    EXPECT_TRUE(app_.Exists("/etc/iscsitrg.conf.bak"));
    // Names are handed out in order among the targets that actually migrate, so tid 5 is the first
    // one and gets Target-1.
    EXPECT_EQ(SectionValue("/usr/quil/etc/iscsi_target.conf", "iSCSI_T5", "name"), "Target-1");
    EXPECT_EQ(SectionValue("/usr/quil/etc/iscsi_target.conf", "iSCSI_T3", "name"), "<absent>");
    const std::string log = app_.Read("/var/log/messages");
    EXPECT_NE(log.find("unknown device type: [/mnt/x]"), std::string::npos);
    EXPECT_NE(log.find("Failed, In-Valid tid 257"), std::string::npos);
    EXPECT_NE(log.find("Failed to get enabled in /etc/iscsitrg.conf, the 3 section 2 item is NULL"),
              std::string::npos);
}

// The old section of target `tid` with one key's line set to `line`.
std::string OldTargetWith(int tid, const std::string &key, const std::string &line) {
    // Returns OldTarget(tid) with the line of `key` replaced by `line`, or with `line` appended
    // when OldTarget has no such key. For example, key "max_sessions" is not found, so
    // "max_sessions=-1\n" is added at the end.
    std::string text = OldTarget(tid);
    // The key is searched for with a newline in front of it, so only a whole key at the start of a
    // line matches. A key that merely ends in the same letters is not matched, for example "bytes"
    // inside "send_seg_bytes".
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
        return text + line + "\n";
    }
    // The replacement starts just after the newline and runs up to the next newline, so it covers
    // exactly the old "key=value" text and leaves the line break in place.
    return text.replace(at + 1, text.find('\n', at + 1) - at - 1, line);
}

// A target whose number its field cannot hold, or whose LUN leaves its
// volume, is logged and left out; the targets around it migrate, and the
// old file stays because a target failed.
TEST_F(IscsiMigration, HostileTargetIsRefusedAndTheOthersMigrate) {
    const struct {
        const char *key;
        const char *line;
        const char *logged;
    } cases[] = {
        {"max_sessions", "max_sessions=99999999999", "In-Valid max_sessions [99999999999] of iqn.x:t2"},
        {"max_sessions", "max_sessions=-1", "In-Valid max_sessions [-1]"},
        {"lun", "lun=4294967296", "In-Valid lun [4294967296]"},
        {"bytes", "bytes=18446744073709551616", "In-Valid bytes [18446744073709551616]"},
        {"bytes", "bytes=1024k", "In-Valid bytes [1024k]"},
        {"recv_seg_bytes", "recv_seg_bytes=2147483648", "In-Valid recv_seg_bytes [2147483648]"},
        {"send_seg_bytes", "send_seg_bytes=", "In-Valid send_seg_bytes []"},
        {"rootpath", "rootpath=/volume1/../../etc/shadow", "root path [/volume1/../../etc/shadow] of iqn.x:t2"},
        {"rootpath", "rootpath=/volume1/./lun.img", "root path [/volume1/./lun.img]"},
        {"rootpath", "rootpath=/dev/../etc/shadow", "root path [/dev/../etc/shadow]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Each case builds its own appliance with the same directory and maximum as SetUp, so the
        // cases do not share files with each other.
        Appliance app;
        app.MakeDir("/usr/quil/etc");
        app.Write("/etc/quilinfo.conf", "max_iscsitrgs=\"8\"\n");
        // Only target 2 is altered. Targets 1 and 3 around it must migrate normally.
        app.Write("/etc/iscsitrg.conf", OldTarget(1) + OldTargetWith(2, c.key, c.line) + OldTarget(3));
        // A failed target makes the step return -1. The old file keeps its name so that a later
        // run can try again.
        EXPECT_EQ(UpdateMigrateISCSIConf(), -1);
        EXPECT_TRUE(app.Exists("/etc/iscsitrg.conf"));
        EXPECT_NE(app.Read("/var/log/messages").find(c.logged), std::string::npos) << app.Read("/var/log/messages");
        EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T1", "name"), "Target-1");
        // The refused target uses up no name, so target 3 becomes Target-2 rather than Target-3.
        EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "name"), "Target-2");
        // The mapping of tid 3 to LUN 3 is present, so the step kept going after the refused
        // target.
        EXPECT_EQ(SectionValue(QUIL_ISCSI_MAPPING_CONF, "iSCSI_MAP_T3_L3", "lid"), "3");
        EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T2", "name"), "<absent>");
        EXPECT_EQ(SectionValue(QUIL_ISCSI_LUN_CONF, "iSCSI_L2", "rootpath"), "<absent>");
    }
}

// Numbers at the ends of their fields are kept as they are.
TEST_F(IscsiMigration, NumbersAtTheEndsOfTheirFieldsMigrate) {
    // Values at the limits: bytes is the largest 64-bit unsigned value, max_sessions is the
    // largest int, lun is 0, and tid 256 is the highest tid accepted.
    app_.Write("/etc/iscsitrg.conf", OldTargetWith(256, "bytes", "bytes=18446744073709551615") +
                                         "max_sessions=2147483647\nlun=0\n");
    EXPECT_EQ(UpdateMigrateISCSIConf(), 0);
    EXPECT_EQ(SectionValue(QUIL_ISCSI_LUN_CONF, "iSCSI_L256", "bytes"), "18446744073709551615");
    EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T256", "max_sessions"), "2147483647");
    EXPECT_EQ(SectionValue(QUIL_ISCSI_MAPPING_CONF, "iSCSI_MAP_T256_L256", "lun"), "0");
}

// A tid that is no whole number within 1..256 skips the section as one out
// of range does; atoi read "4294967297" as 1 and "1x" as 1.
TEST_F(IscsiMigration, TidThatIsNoWholeNumberIsSkipped) {
    // Neither section has a valid tid, so no target migrates and no target file is written.
    app_.Write("/etc/iscsitrg.conf", OldTargetWith(1, "tid", "tid=4294967297") + OldTargetWith(2, "tid", "tid=1x"));
    EXPECT_EQ(UpdateMigrateISCSIConf(), 0);
    EXPECT_FALSE(app_.Exists(QUIL_ISCSI_TARGET_CONF));
    const std::string log = app_.Read("/var/log/messages");
    EXPECT_NE(log.find("Failed, In-Valid tid 4294967297"), std::string::npos);
    EXPECT_NE(log.find("Failed, In-Valid tid 1x"), std::string::npos);
}

TEST_F(IscsiMigration, MaximumBeyondAnIntIsInvalid) {
    app_.Write("/etc/iscsitrg.conf", OldTarget(1));
    // A maximum that does not fit in an int is treated as 0. The step fails before writing
    // anything.
    app_.Write("/etc/quilinfo.conf", "max_iscsitrgs=\"4294967304\"\n");
    EXPECT_EQ(UpdateMigrateISCSIConf(), -1);
    EXPECT_NE(app_.Read("/var/log/messages").find("INVALID VALUE max_iscsitrgs:0"), std::string::npos);
    EXPECT_FALSE(app_.Exists(QUIL_ISCSI_TARGET_CONF));
}

TEST_F(IscsiMigration, ATargetCutBeforeItsMappingKeepsItsNameOnTheNextRun) {
    // An earlier run migrated the first target whole and was cut after it
    // had added the second one's target section, named Target-2.
    app_.Write("/etc/iscsitrg.conf", OldTarget(1));
    // The first run migrates target 1 whole.
    ASSERT_EQ(UpdateMigrateISCSIConf(), 0);
    // The record starts zeroed, and only tid, name and IQN are set. This leaves a target section
    // with no LUN or mapping behind it.
    QUILISCSITARGET cut{};
    cut.tid = 2;
    std::snprintf(cut.name, sizeof cut.name, "Target-2");
    std::snprintf(cut.iqn, sizeof cut.iqn, "iqn.x:t2");
    ASSERT_EQ(QUILIscsiConfTargetAdd(&cut), 0);

    app_.Write("/etc/iscsitrg.conf", OldTarget(1) + OldTarget(2) + OldTarget(3));
    EXPECT_EQ(UpdateMigrateISCSIConf(), 0);
    for (const char *tid : {"1", "2", "3"}) {
        // Target 1 is not duplicated, target 2 keeps the name it was cut with, and target 3 takes
        // the next name, Target-3.
        EXPECT_EQ(SectionValue("/usr/quil/etc/iscsi_target.conf", "iSCSI_T" + std::string(tid), "name"),
                  "Target-" + std::string(tid));
        // The mapping is present for all three tids, including the target whose mapping the cut
        // had left out.
        EXPECT_EQ(SectionValue("/usr/quil/etc/iscsi_mapping.conf",
                               "iSCSI_MAP_T" + std::string(tid) + "_L" + std::string(tid), "lid"),
                  tid);
    }
}

// The targets go into the new files with one rewrite of each file, whatever
// their number, each with its access entry, LUN and mapping.
TEST_F(IscsiMigration, EachNewFileIsWrittenOnce) {
    app_.Write("/etc/iscsitrg.conf", OldTarget(1) + OldTarget(2) + OldTarget(3) + OldTarget(4));
    const char *const files[] = {"iscsi_target.conf", "iscsi_acl.conf", "iscsi_lun.conf", "iscsi_mapping.conf"};
    std::vector<std::unique_ptr<test_support::RenameCounter>> renames;
    for (const char *file : files) {
        // One watcher per new file, all on /usr/quil/etc. Each watcher is matched to its file by
        // the file's name.
        renames.push_back(std::make_unique<test_support::RenameCounter>(app_.Path("/usr/quil/etc"), file));
        ASSERT_TRUE(renames.back()->watching());
    }
    ASSERT_EQ(UpdateMigrateISCSIConf(), 0);
    for (size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(renames[i]->Renames(), 1) << files[i];
    }
    for (const std::string tid : {"1", "2", "3", "4"}) {
        EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T" + tid, "name"), "Target-" + tid);
        // Each target gets a default access entry, named after its tid and a fixed default
        // initiator name, with authority "3".
        EXPECT_EQ(SectionValue(QUIL_ISCSI_ACL_CONF, "iSCSI_ACL_T" + tid + "_iqn.2000-01.com.quil:default.acl",
                               "authority"),
                  "3");
        EXPECT_EQ(SectionValue(QUIL_ISCSI_LUN_CONF, "iSCSI_L" + tid, "name"), "iqn.x:t" + tid);
        EXPECT_EQ(SectionValue(QUIL_ISCSI_MAPPING_CONF, "iSCSI_MAP_T" + tid + "_L" + tid, "lid"), tid);
    }
    // After a successful migration, the old file is kept under its .bak name.
    EXPECT_TRUE(app_.Exists("/etc/iscsitrg.conf.bak"));
}

// Old sections of one target number, as when each section was added before
// the next was read: one with the IQN of the target already migrated is
// passed over; one with another IQN replaces it under a new name.
TEST_F(IscsiMigration, LaterSectionsOfATargetNumber) {
    // Old sections of target 1 under other headers.
    std::string same = OldTarget(1);
    // Replaces the first 4 characters, "[t1]", with another header. The count of 4 fits only
    // because tid 1 has a single digit.
    same.replace(0, 4, "[same]");
    std::string again = OldTargetWith(1, "name", "name=iqn.x:again");
    again.replace(0, 4, "[again]");
    // File order: t1, "same" with t1's IQN, t2, "again" with a new IQN for tid 1, then t3.
    app_.Write("/etc/iscsitrg.conf", OldTarget(1) + same + OldTarget(2) + again + OldTarget(3));
    ASSERT_EQ(UpdateMigrateISCSIConf(), 0);
    EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T1", "iqn"), "iqn.x:again");
    // The replacement takes a new name, so Target-1 is not reused. The names handed out are t1
    // Target-1, t2 Target-2, again Target-3 and t3 Target-4.
    EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T1", "name"), "Target-3");
    EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T2", "name"), "Target-2");
    EXPECT_EQ(SectionValue(QUIL_ISCSI_TARGET_CONF, "iSCSI_T3", "name"), "Target-4");
    EXPECT_EQ(SectionValue(QUIL_ISCSI_LUN_CONF, "iSCSI_L1", "name"), "iqn.x:again");
    const std::string targets = app_.Read(QUIL_ISCSI_TARGET_CONF);
    // find and rfind agree only if the header occurs exactly once, so replacing a target must not
    // leave a second section for tid 1.
    EXPECT_EQ(targets.find("[iSCSI_T1]"), targets.rfind("[iSCSI_T1]"));
}

TEST_F(IscsiMigration, TargetNamesRunOut) {
    app_.Write("/etc/quilinfo.conf", "max_iscsitrgs=\"1\"\n");
    app_.Write("/etc/iscsitrg.conf", OldTarget(1) + OldTarget(2));
    // The second target would need name index 2, which is above the maximum of 1, so the step
    // fails.
    EXPECT_EQ(UpdateMigrateISCSIConf(), -1);
    // The old file stays in place because a target failed.
    EXPECT_TRUE(app_.Exists("/etc/iscsitrg.conf"));
    // Target 1, migrated before the limit was reached, is kept.
    EXPECT_EQ(SectionValue("/usr/quil/etc/iscsi_target.conf", "iSCSI_T1", "name"), "Target-1");
    EXPECT_NE(app_.Read("/var/log/messages").find("targetNameIndex:2 exceed max_targets:1"), std::string::npos);
}

TEST_F(IscsiMigration, BadMaximum) {
    app_.Write("/etc/iscsitrg.conf", OldTarget(1));
    app_.Write("/etc/quilinfo.conf", "other=\"1\"\n");
    EXPECT_EQ(UpdateMigrateISCSIConf(), -1);
    EXPECT_NE(app_.Read("/var/log/messages").find("INVALID VALUE max_iscsitrgs:0"), std::string::npos);
    EXPECT_FALSE(app_.Exists("/usr/quil/etc/iscsi_target.conf"));
}

// The power schedule of an old release (the power-on slots of the settings,
// the time of the power-off job) is written with one rename of the file.
TEST(PowerSchedule, BothGroupsGoInOneRewrite) {
    Appliance app;
    // The old power-on settings are used only when the defaults report support for auto power-on.
    app.Write("/etc.defaults/quilinfo.conf", "support_auto_poweron=\"yes\"\n");
    app.Write("/sys/class/rtc/rtc0/wakealarm", "");
    // Slot 1 is enabled. Slot 2 is disabled and holds the time "25:70". Both slots still give a
    // power-on line in the expected file.
    app.Write("/etc/quilinfo.conf", "auto_poweron_enable1=\"yes\"\nauto_poweron_date1=\"7:30,0,1,0,1,0,0,0\"\n"
                                    "auto_poweron_enable2=\"no\"\nauto_poweron_date2=\"25:70,1,0,0,0,0,0,1\"\n");
    // The power-off time is taken from the /sbin/poweroff job's minute, hour and weekday fields.
    app.Write("/etc/crontab", "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                              "45\t23\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n");
    test_support::RenameCounter renames(app.Path("/etc"), "power_sched.conf");
    ASSERT_TRUE(renames.watching());
    ASSERT_EQ(UpdateSchedPowerConfig(), 0);
    EXPECT_EQ(renames.Renames(), 1);
    EXPECT_EQ(app.Read("/etc/power_sched.conf"),
              "[Power On schedule]\n17434398\n4259840\n[Power Off schedule]\n20846381\n");
    // A second run writes the same content again.
    ASSERT_EQ(UpdateSchedPowerConfig(), 0);
    EXPECT_EQ(app.Read("/etc/power_sched.conf"),
              "[Power On schedule]\n17434398\n4259840\n[Power Off schedule]\n20846381\n");
}

// The site-to-site jobs of every task go with one rename of the crontab; a
// job is found by its command wherever it stands, and other lines stay.
TEST(Crontab, SiteToSiteJobsGoInOneRewrite) {
    Appliance app;
    app.Write("/etc.defaults/quilinfo.conf", "support_s2s=\"yes\"\n");
    // Three tasks are defined. "three" has no job, so it removes nothing.
    app.Write("/usr/quil/etc/S2STask.conf", "[one]\n\tx=\"1\"\n[two]\n\tx=\"2\"\n[three]\n\tx=\"3\"\n");
    // The "two" job comes before an unrelated line, and "one" has two jobs. This shows jobs are
    // matched by their command wherever they stand.
    app.Write("/etc/crontab", "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                              "0\t1\t*\t*\t*\troot\t/usr/quil/bin/s2s_syncer sync \"two\"\n"
                              "0\t2\t*\t*\t*\troot\t/bin/keep\n"
                              "0\t3\t*\t*\t*\troot\t/usr/quil/bin/s2s_syncer sync \"one\"\n"
                              "0\t4\t*\t*\t*\troot\t/usr/quil/bin/s2s_syncer sync \"one\"\n");
    test_support::RenameCounter crontab(app.Path("/etc"), "crontab");
    // The watcher is not checked with watching() here, so the rename count relies on it having
    // started.
    EXPECT_EQ(UpdateDelS2SEntryFromCrontab(), 0);
    // One job per task goes, as one removal per task did.
    EXPECT_EQ(app.Read("/etc/crontab"), "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                                        "0\t2\t*\t*\t*\troot\t/bin/keep\n"
                                        "0\t4\t*\t*\t*\troot\t/usr/quil/bin/s2s_syncer sync \"one\"\n");
    EXPECT_EQ(crontab.Renames(), 1);
}

// Every line of both obsolete jobs goes, with one rename of the crontab.
TEST(Crontab, ObsoleteLinesGoInOneRewrite) {
    Appliance app;
    // Both vacuumdb lines and the HTML log cleanup line must go. The commented-out vacuumdb line
    // is not an active job and must stay.
    app.Write("/etc/crontab", "0\t1\t*\t*\t*\troot\t/usr/bin/vacuumdb -a\n"
                              "0\t2\t*\t*\t*\troot\t/bin/rm -f /var/log/*.html\n"
                              "0\t3\t*\t*\t*\troot\t/bin/keep\n"
                              "0\t4\t*\t*\t*\troot\t/usr/bin/vacuumdb -z\n"
                              "#0\t5\t*\t*\t*\troot\t/usr/bin/vacuumdb commented\n");
    test_support::RenameCounter crontab(app.Path("/etc"), "crontab");
    EXPECT_EQ(UpdateCrondConf(), 0);
    EXPECT_EQ(app.Read("/etc/crontab"), "0\t3\t*\t*\t*\troot\t/bin/keep\n"
                                        "#0\t5\t*\t*\t*\troot\t/usr/bin/vacuumdb commented\n");
    EXPECT_EQ(crontab.Renames(), 1);
    // Nothing left to remove: nothing written.
    EXPECT_EQ(UpdateCrondConf(), 0);
    // With no obsolete lines left, the second run does not rewrite the crontab.
    EXPECT_EQ(crontab.Renames(), 0);
}

}  // namespace
