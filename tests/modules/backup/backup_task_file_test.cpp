// The task file face: every task read with its keys, the changed ones
// written back in one rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "backup_appliance.h"
#include "qlib/base/raii.h"
#include "quil/backup.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using quil::backup::ShareList;
using quil::backup::Task;
using quil::backup::TaskFile;
using test_support::ReadFile;
using test_support::WriteFile;

class BackupTaskFile : public BackupAppliance {};

// Writes every key of the task again (the share list through its list of
// names), so that the task is written from what was read.
void WriteAgain(Task &task) {
    const std::vector<Task::Key> keys = task.keys();
    for (const Task::Key &key : keys) {
        task.Remove(key.first);
    }
    task.Set("probe", "");  // a task without keys is marked too
    task.Remove("probe");
    for (const Task::Key &key : keys) {
        if (key.first == quil::backup::kSharesKey) {
            task.SetShares(quil::backup::SplitShares(key.second));
        } else {
            task.Set(key.first, key.second);
        }
    }
}

TEST_F(BackupTaskFile, ReadThenWriteGivesTheSameBytes) {
    const char *cases[] = {
        // Empty values are written as such.
        "[empty values]\n\tbkp_server=\"\"\n\tbkp_apps=\"\"\n\tbkp_shares=\"\"\n",
        // Share names with blanks and beyond ASCII.
        "[Tägliche Sicherung]\n\tbkp_ip=\"10.0.0.1\"\n\tbkp_shares=\"my docs,Fotos 2024,naïve,日本語\"\n",
        // Empty names between commas, and a list that begins and ends with one.
        "[commas]\n\tbkp_shares=\",a,,b c,\"\n\tbkp_folders=\"/x\"\n",
        // Quotes, an equals sign and edge blanks inside a value.
        "[quoted]\n\tnote=\"say \"hi\" = 1\"\n\tpad=\"  both  \"\n\ttab=\"\tx\"\n",
        // A task without keys, tasks after it, and a share list of one name.
        "[nothing]\n[one]\n\tbkp_shares=\"only\"\n[two]\n\tbkp_server=\"b\"\n\tlast_bkp_time=\"\"\n",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        WriteFile(File(QUIL_NETBKP_CONF), text);
        TaskFile file(QUIL_BKP_KIND_NET);
        ASSERT_EQ(file.Read(), 0);
        ASSERT_FALSE(file.tasks().empty());
        for (Task &task : file.tasks()) {
            WriteAgain(task);
            EXPECT_TRUE(task.changed()) << task.name();
        }
        test_support::RenameCounter watch(dir_.Path("etc"), "quilnetbkp.conf");
        ASSERT_EQ(file.Write(), 0);
        EXPECT_EQ(watch.Renames(), 1);
        EXPECT_EQ(ReadFile(File(QUIL_NETBKP_CONF)), text);
    }
}

TEST_F(BackupTaskFile, ShareListsAreListsOfNames) {
    WriteFile(File(QUIL_LOCALBKP_CONF),
              "[a]\n\tbkp_shares=\"my docs,naïve,,x\"\n[b]\n\tbkp_shares=\"\"\n[c]\n\tbkp_folders=\"/c\"\n");
    TaskFile file(QUIL_BKP_KIND_LOCAL);
    ASSERT_EQ(file.Read(), 0);
    ASSERT_EQ(file.tasks().size(), 3U);
    EXPECT_EQ(file.tasks()[0].Shares(), (ShareList{"my docs", "naïve", "", "x"}));
    EXPECT_EQ(file.tasks()[1].Shares(), ShareList{});
    EXPECT_EQ(file.tasks()[2].Shares(), std::nullopt);
    EXPECT_EQ(quil::backup::FolderList({"my docs", "naïve"}), "/my docs:/naïve");
    EXPECT_EQ(quil::backup::FolderList({}), "");
    EXPECT_EQ(quil::backup::JoinShares({"a", "b c"}), "a,b c");
}

TEST_F(BackupTaskFile, ManyChangedTasksAreWrittenInOneRewrite) {
    constexpr int kTasks = 100;
    std::string text;
    for (int i = 0; i < kTasks; ++i) {
        text += "[task " + std::to_string(i) + "]\n\tbkp_server=\"*old\"\n\tbkp_ip=\"10.0.0.1\"\n";
    }
    WriteFile(File(QUIL_NETBKP_CONF), text);
    TaskFile file(QUIL_BKP_KIND_NET);
    ASSERT_EQ(file.Read(), 0);
    ASSERT_EQ(file.tasks().size(), static_cast<size_t>(kTasks));
    for (Task &task : file.tasks()) {
        task.Set("bkp_server", "new " + task.name());
    }
    test_support::RenameCounter watch(dir_.Path("etc"), "quilnetbkp.conf");
    ASSERT_TRUE(watch.watching());
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(watch.Renames(), 1);

    void **conf = nullptr;
    ASSERT_EQ(QUILBackupConfGetAll(&conf, QUIL_BKP_KIND_NET), kTasks);
    for (int i = 0; i < kTasks; ++i) {
        const auto *task = static_cast<const QUILNETBKPCONF *>(conf[i]);
        EXPECT_EQ(std::string(task->szBkpServer), "new task " + std::to_string(i));
    }
    QUILBackupConfFreeAll(conf, kTasks, QUIL_BKP_KIND_NET);

    // Written: nothing is left to write.
    for (const Task &task : file.tasks()) {
        EXPECT_FALSE(task.changed()) << task.name();
    }
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(watch.Renames(), 0);
}

// The file keeps what is not a changed task: its unchanged sections byte for
// byte, the lines before the first section, the comments of a changed one.
TEST_F(BackupTaskFile, OnlyTheChangedTasksAreReplaced) {
    WriteFile(File(QUIL_NETBKP_CONF),
              "# tasks\n"
              "[kept]\n  bkp_server = spaced \n\n"
              "[changed]\n\tbkp_server=\"a\"\n# its note\n\tbkp_ip=\"1.2.3.4\"\n"
              "[renamed]\n\tbkp_server=\"r\"\n"
              "[last]\n\tbkp_server=\"z\"");
    TaskFile file(QUIL_BKP_KIND_NET);
    ASSERT_EQ(file.Read(), 0);
    ASSERT_NE(file.Find("changed"), nullptr);
    file.Find("changed")->Set("bkp_server", "b");
    file.Find("changed")->Remove("bkp_ip");
    file.Add("added").Set("bkp_server", "n");
    EXPECT_EQ(&file.Add("kept"), file.Find("kept"));  // a task held is not added again
    EXPECT_FALSE(file.Find("kept")->changed());
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(ReadFile(File(QUIL_NETBKP_CONF)),
              "# tasks\n"
              "[kept]\n  bkp_server = spaced \n\n"
              "[changed]\n\tbkp_server=\"b\"\n# its note\n"
              "[renamed]\n\tbkp_server=\"r\"\n"
              "[last]\n\tbkp_server=\"z\"\n"
              "[added]\n\tbkp_server=\"n\"\n");
}

// Storing records task by task writes the bytes that the one-task operation
// writes, in one rewrite instead of one a task.
TEST_F(BackupTaskFile, StoredRecordsAreWrittenAsSetOneWritesThem) {
    const std::string text =
        "[one]\n\tbkp_server=\"*a\"\n\tbkp_ip=\"10.0.0.1\"\n\tbkp_shares=\"x,y\"\n"
        "[two]\n\tbkp_server=\"b\"\n\tserver_pass2=\"\"\n\tbandwidthlimit=\"20\"\n"
        "[three]\n\tbkp_server=\"c\"\n";
    WriteFile(File(QUIL_NETBKP_CONF), text);
    // Through the one-task operation: the first task renamed, the second changed.
    void **conf = nullptr;
    ASSERT_EQ(QUILBackupConfGetAll(&conf, QUIL_BKP_KIND_NET), 3);
    auto **records = reinterpret_cast<QUILNETBKPCONF **>(conf);
    std::snprintf(records[0]->szName, sizeof records[0]->szName, "first");
    std::snprintf(records[1]->szBkpServer, sizeof records[1]->szBkpServer, "changed");
    ASSERT_EQ(QUILNetBkpConfSetOne("one", records[0]), 0);
    ASSERT_EQ(QUILNetBkpConfSetOne("two", records[1]), 0);
    ASSERT_EQ(QUILNetBkpConfSetOne("three", records[2]), 0);
    QUILBackupConfFreeAll(conf, 3, QUIL_BKP_KIND_NET);
    const std::string bySetOne = ReadFile(File(QUIL_NETBKP_CONF));

    WriteFile(File(QUIL_NETBKP_CONF), text);
    TaskFile file(QUIL_BKP_KIND_NET);
    ASSERT_EQ(file.Read(), 0);
    ASSERT_EQ(file.tasks().size(), 3U);
    for (size_t i = 0; i < 3; ++i) {
        const qlib::MallocPtr<QUILNETBKPCONF> record(static_cast<QUILNETBKPCONF *>(file.Record(file.tasks()[i])));
        ASSERT_NE(record, nullptr);
        if (i == 0) {
            std::snprintf(record->szName, sizeof record->szName, "first");
        } else if (i == 1) {
            std::snprintf(record->szBkpServer, sizeof record->szBkpServer, "changed");
        }
        ASSERT_EQ(file.Store(file.tasks()[i], record.get()), 0);
    }
    test_support::RenameCounter watch(dir_.Path("etc"), "quilnetbkp.conf");
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(watch.Renames(), 1);
    EXPECT_EQ(ReadFile(File(QUIL_NETBKP_CONF)), bySetOne);

    // A record stored as it was read leaves its task unchanged.
    ASSERT_EQ(file.Read(), 0);
    const qlib::MallocPtr<void> same(file.Record(file.tasks()[2]));
    ASSERT_EQ(file.Store(file.tasks()[2], same.get()), 0);
    EXPECT_FALSE(file.tasks()[2].changed());
}

// A write into a missing file that fails before its rename (here the file
// size limit cuts it) leaves no file at all: an empty one would read as a
// file that holds no task.
TEST_F(BackupTaskFile, AFailedWriteOfAMissingFileLeavesNoFile) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {8, 8};
        TaskFile file(QUIL_BKP_KIND_LOCAL);
        const bool ok = setrlimit(RLIMIT_FSIZE, &limit) == 0 && file.Read() == 0;
        file.Add("MyBackupSet").Set("dest_share", std::string(64, 's'));
        _exit(ok && file.Write() == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(File(QUIL_LOCALBKP_CONF)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(File("/etc")), {}), 0);
}

TEST_F(BackupTaskFile, AMissingFileIsMadePrivateAndABadTaskWritesNothing) {
    TaskFile file(QUIL_BKP_KIND_S3);
    ASSERT_EQ(file.Read(), 0);
    EXPECT_TRUE(file.tasks().empty());
    file.Add("cloud").Set("bucket_name", "b1");
    ASSERT_EQ(file.Write(), 0);
    EXPECT_EQ(ReadFile(File(QUIL_NETBKPS3_CONF)), "\n[cloud]\n\tbucket_name=\"b1\"\n");
    EXPECT_EQ(std::filesystem::status(File(QUIL_NETBKPS3_CONF)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A line break would make a key line of a value: refused, nothing written.
    ASSERT_EQ(file.Read(), 0);
    file.Find("cloud")->Set("bucket_name", "b2");
    file.Add("bad").Set("bucket_name", "x\n[forged]");
    EXPECT_EQ(file.Write(), -1);
    EXPECT_EQ(ReadFile(File(QUIL_NETBKPS3_CONF)), "\n[cloud]\n\tbucket_name=\"b1\"\n");
    EXPECT_TRUE(file.Find("cloud")->changed());

    TaskFile unknown(7);
    EXPECT_EQ(unknown.Read(), -1);
    EXPECT_EQ(unknown.file(), nullptr);
}

}  // namespace
