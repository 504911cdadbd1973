// Backup task files: reading tasks into records and storing them back.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "backup_appliance.h"
#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "quil/backup.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

class BackupTasks : public BackupAppliance {
protected:
    // Reads all tasks of a kind; the records are freed by the fixture.
    template <typename T>
    T **GetAll(int kind, int expected) {
        void **conf = nullptr;
        EXPECT_EQ(QUILBackupConfGetAll(&conf, kind), expected);
        Free();
        conf_ = conf;
        count_ = expected > 0 ? expected : 0;
        kind_ = kind;
        return reinterpret_cast<T **>(conf);
    }

    void Free() {
        if (conf_ != nullptr) {
            QUILBackupConfFreeAll(conf_, count_, kind_);
            conf_ = nullptr;
        }
    }
    void TearDown() override { Free(); }

    void **conf_ = nullptr;
    int count_ = 0;
    int kind_ = 0;
};

TEST_F(BackupTasks, NetworkTaskDefaultsAndRoundTrip) {
    WriteFile(File(QUIL_NETBKP_CONF),
              "[nightly]\n"
              "\tbkp_server=\"*backup.example.com\"\n"
              "\tbkp_ip=\"10.0.0.5\"\n"
              "\tserver_pass2=\"c2VjcmV0\"\n"
              "\tbandwidthlimit=\"\"\n"
              "\tcompression=\"1\"\n"
              "\tbkp_shares=\"docs,photos\"\n");
    auto **tasks = GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 1);
    ASSERT_NE(tasks, nullptr);
    QUILNETBKPCONF task = *tasks[0];
    EXPECT_STREQ(task.szName, "nightly");
    EXPECT_STREQ(task.szBkpServer, "*backup.example.com");
    EXPECT_EQ(task.iLastBkpStatus, -1);
    EXPECT_EQ(task.bIncrBkp, 0);
    EXPECT_EQ(task.iServerType, 1);
    EXPECT_EQ(task.iMaxConfVersion, 1);
    EXPECT_EQ(task.bBandwidthLimit, 0);
    EXPECT_EQ(task.iDataVersion, QUIL_BKP_DATA_QFM_3_0);
    EXPECT_EQ(task.bCompression, 1);
    EXPECT_STREQ(task.szServerPass2, "c2VjcmV0");
    EXPECT_STREQ(task.szServerPass2Decoded, "c2VjcmV0");
    EXPECT_STREQ(task.szTaskId, "nas01_00089BAA0C1F_0");
    EXPECT_STREQ(task.szDestDirectory, "nas01_00089BAA0C1F");

    task.iDataVersion = QUIL_BKP_DATA_QFM_3_1;
    task.bBandwidthLimit = 1;
    task.iBandwidthLimit = 512;
    ASSERT_EQ(QUILNetBkpConfSetOne("nightly", &task), 0);
    const std::string text = ReadFile(File(QUIL_NETBKP_CONF));
    EXPECT_NE(text.find("\tlast_bkp_status=\"-1\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tdata_compression=\"1\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\tcompression="), std::string::npos) << text;
    EXPECT_NE(text.find("\tdata_version=\"qfm_3_1\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tbandwidthlimit=\"512\"\n"), std::string::npos) << text;
    // A key the record does not know stays; every key of the record is
    // written, an empty text too.
    EXPECT_NE(text.find("\tbkp_shares=\"docs,photos\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tbkp_folders=\"\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tbkp_auth_user=\"\"\n"), std::string::npos) << text;

    // What was written reads back as it was set, compression included.
    auto **again = GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0]->bCompression, 1);
    EXPECT_EQ(again[0]->iDataVersion, QUIL_BKP_DATA_QFM_3_1);
    EXPECT_EQ(again[0]->bBandwidthLimit, 1);
    EXPECT_EQ(again[0]->iBandwidthLimit, 512);
    EXPECT_EQ(again[0]->iLastBkpStatus, -1);
    // Storing the same record again changes no byte.
    ASSERT_EQ(QUILNetBkpConfSetOne("nightly", again[0]), 0);
    EXPECT_EQ(ReadFile(File(QUIL_NETBKP_CONF)), text);
}

// A limit whose number is 0 is no limit, however it is written: the record
// says so, and storing it and reading it again gives the same record.
// Counts the opens of one file through inotify (the closes are watched too,
// so that the kernel does not merge consecutive opens into one event).
int OpensDuring(const std::string &file, const std::function<void()> &run) {
    const qlib::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    EXPECT_TRUE(watch && inotify_add_watch(watch.get(), file.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0);
    run();
    alignas(inotify_event) char buf[4096];
    int opens = 0;
    for (ssize_t len; (len = read(watch.get(), buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < len;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opens;
}

// Tasks that lack the keys whose default is the host tag all get it, and the
// host name and address are read once for the file's tasks, not per task.
TEST_F(BackupTasks, TheHostTagIsMadeOnceForAllTasks) {
    std::string text;
    for (int i = 0; i < 5; ++i) {
        text += "[task" + std::to_string(i) + "]\n\tbkp_server=\"host\"\n";
    }
    WriteFile(File(QUIL_NETBKP_CONF), text);
    const int read = OpensDuring(File("/proc/sys/kernel/hostname"), [&] {
        auto **tasks = GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 5);
        ASSERT_NE(tasks, nullptr);
        for (int i = 0; i < 5; ++i) {
            EXPECT_STREQ(tasks[i]->szDestDirectory, "nas01_00089BAA0C1F");
        }
    });
    EXPECT_EQ(read, 1);
    quil::backup::TaskFile file(QUIL_BKP_KIND_NET);
    ASSERT_EQ(file.Read(), 0);
    const int readByFile = OpensDuring(File("/proc/sys/kernel/hostname"), [&] {
        for (const quil::backup::Task &task : file.tasks()) {
            void *record = file.Record(task);
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(static_cast<QUILNETBKPCONF *>(record)->szDestDirectory, "nas01_00089BAA0C1F");
            std::free(record);
        }
    });
    EXPECT_EQ(readByFile, 1);
}

TEST_F(BackupTasks, BandwidthLimitOfNoNumberIsNoLimitAndReadsBackTheSame) {
    const struct {
        const char *stored;
        int set;
        int limit;
    } cases[] = {{"", 0, 0}, {"0", 0, 0}, {"00", 0, 0}, {"\"", 0, 0}, {"off", 0, 0}, {"256", 1, 256}, {"-8", 1, -8}};
    for (const auto &c : cases) {
        WriteFile(File(QUIL_NETBKP_CONF), std::string("[t]\n\tbandwidthlimit=\"") + c.stored + "\"\n");
        auto **tasks = GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 1);
        ASSERT_NE(tasks, nullptr) << c.stored;
        EXPECT_EQ(tasks[0]->bBandwidthLimit, c.set) << c.stored;
        EXPECT_EQ(tasks[0]->iBandwidthLimit, c.limit) << c.stored;
        const QUILNETBKPCONF read = *tasks[0];
        ASSERT_EQ(QUILNetBkpConfSetOne("t", &read), 0) << c.stored;
        auto **again = GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 1);
        ASSERT_NE(again, nullptr) << c.stored;
        EXPECT_EQ(again[0]->bBandwidthLimit, read.bBandwidthLimit) << c.stored;
        EXPECT_EQ(again[0]->iBandwidthLimit, read.iBandwidthLimit) << c.stored;
    }
}

TEST_F(BackupTasks, LocalDestinationTypes) {
    struct Case {
        const char *stored;
        int type;
        const char *written;
    } cases[] = {{"internal", 0, "internal"}, {"usb", 1, "usb"},          {"esata", 2, "esata"},
                 {"usbbkp", 3, "usbbkp"},     {"esatabkp", 4, "esatabkp"}, {"floppy", -1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        WriteFile(File(QUIL_LOCALBKP_CONF), std::string("[t]\n\tdest_type=\"") + c.stored + "\"\n");
        auto **tasks = GetAll<QUILLOCALBKPCONF>(QUIL_BKP_KIND_LOCAL, 1);
        ASSERT_NE(tasks, nullptr);
        EXPECT_EQ(tasks[0]->iDestType, c.type);
        EXPECT_STREQ(tasks[0]->szDestDirectory, "LocalBackup");
        EXPECT_EQ(tasks[0]->iMaxConfVersion, 1);
        ASSERT_EQ(QUILLocalBkpConfSetOne("t", tasks[0]), 0);
        EXPECT_NE(ReadFile(File(QUIL_LOCALBKP_CONF)).find(std::string("\tdest_type=\"") + c.written + "\"\n"),
                  std::string::npos);
    }
}

TEST_F(BackupTasks, RenameInPlaceOrAppend) {
    WriteFile(File(QUIL_NETBKPS3_CONF), "[one]\n\tbucket_name=\"b1\"\n\taccesskey=\"AK\"\n[two]\n\tbucket_name=\"b2\"\n");
    auto **tasks = GetAll<QUILNETBKPS3CONF>(QUIL_BKP_KIND_S3, 2);
    ASSERT_NE(tasks, nullptr);
    QUILNETBKPS3CONF task = *tasks[0];
    std::snprintf(task.szName, sizeof task.szName, "renamed");
    ASSERT_EQ(QUILNetBkpS3ConfSetOne("one", &task), 0);
    std::string text = ReadFile(File(QUIL_NETBKPS3_CONF));
    EXPECT_LT(text.find("[renamed]"), text.find("[two]")) << text;
    EXPECT_EQ(text.find("[one]"), std::string::npos) << text;
    EXPECT_EQ(QUILBackupConfSectionCount(QUIL_NETBKPS3_CONF), 2);

    std::snprintf(task.szName, sizeof task.szName, "third");
    ASSERT_EQ(QUILNetBkpS3ConfSetOne(nullptr, &task), 0);
    EXPECT_EQ(QUILBackupConfSectionCount(QUIL_NETBKPS3_CONF), 3);
    auto **all = GetAll<QUILNETBKPS3CONF>(QUIL_BKP_KIND_S3, 3);
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all[2]->szName, "third");
    EXPECT_STREQ(all[2]->szAccessKey, "AK");
    EXPECT_STREQ(all[1]->szBucketName, "b2");
}

TEST_F(BackupTasks, NewFileIsPrivate) {
    QUILLOCALBKPCONF task{};
    std::snprintf(task.szName, sizeof task.szName, "MyBackupSet");
    task.iDestType = QUIL_BKP_DEST_USBBKP;
    ASSERT_EQ(QUILLocalBkpConfSetOne(nullptr, &task), 0);
    struct stat st {};
    ASSERT_EQ(stat(File(QUIL_LOCALBKP_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(File(QUIL_LOCALBKP_CONF)).rfind("\n[MyBackupSet]\n", 0), 0u);
}

TEST_F(BackupTasks, FailuresAndEdgeCases) {
    // No file: no tasks cannot be told from a failure to read.
    void **conf = reinterpret_cast<void **>(0x1);
    EXPECT_EQ(QUILBackupConfGetAll(&conf, QUIL_BKP_KIND_NET), -1);
    EXPECT_EQ(QUILBackupConfGetAll(&conf, 7), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);

    // An empty file has no tasks.
    WriteFile(File(QUIL_NETBKP_CONF), "");
    EXPECT_EQ(GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 0), nullptr);

    // Without the host tag, a task that needs it cannot be read; one that has
    // its keys can.
    WriteFile(File(QUIL_NETBKP_CONF), "[a]\n\tbkp_ip=\"1.2.3.4\"\n");
    std::remove(File("/sys/class/net/eth0/address").c_str());
    GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, -1);
    WriteFile(File(QUIL_NETBKP_CONF), "[a]\n\ttask_id=\"x\"\n\tdest_directory=\"d\"\n");
    GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, 1);

    // A value too long for its field is refused, not cut.
    WriteFile(File(QUIL_NETBKP_CONF), "[a]\n\ttask_id=\"x\"\n\tdest_directory=\"d\"\n\tbkp_ip=\"" +
                                          std::string(300, '1') + "\"\n");
    GetAll<QUILNETBKPCONF>(QUIL_BKP_KIND_NET, -1);

    // A value with a line break would add a key line: refused.
    QUILNETBKPCONF task{};
    std::snprintf(task.szName, sizeof task.szName, "a");
    std::snprintf(task.szBkpModule, sizeof task.szBkpModule, "m\nssh=\"1\"");
    EXPECT_EQ(QUILNetBkpConfSetOne("a", &task), -1);
    EXPECT_EQ(QUILNetBkpConfSetOne("a", nullptr), -1);
}

TEST_F(BackupTasks, UnparsableLinesAreSkippedAndNotShown) {
    WriteFile(File(QUIL_NETBKPS3_CONF),
              "[c]\n\tsecretkey=\"s3cr3t\"\n\tnot a key line s3cr3t\n\n[]\n\tbucket_name=\"x\"\n");
    // Two headers, one task: the lines of the nameless header are ignored.
    auto **tasks = GetAll<QUILNETBKPS3CONF>(QUIL_BKP_KIND_S3, 1);
    ASSERT_NE(tasks, nullptr);
    EXPECT_STREQ(tasks[0]->szSecretKey, "s3cr3t");
    EXPECT_STREQ(tasks[0]->szBucketName, "");
    const std::string log = ReadFile(File("/var/log/messages"));
    EXPECT_NE(log.find("QLIBCStrSepPair [***] failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

}  // namespace
