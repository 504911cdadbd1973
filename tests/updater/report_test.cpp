// The progress file, the update log and the message file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <regex>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "qlib/error.h"
#include "updater/common/report.h"

namespace {

using driver_test::Appliance;
using driver_test::KeyValues;

// What a reader of the progress file makes of it.
struct ProgressReading {
    // stage stays 0 unless the content has exactly one character before the first colon and a
    // second colon after it, so a malformed file fails the stage check.
    char stage = 0;
    int value = 0;
    bool tailBlank = false;  // only blanks after the second colon
};

ProgressReading ReadProgress(const std::string &content) {
    ProgressReading reading;
    const size_t first = content.find(':');
    // Example: "A:0:      " gives first = 1 and second = 3, hence stage 'A', value "0", and six
    // blanks after.
    const size_t second = first == std::string::npos ? first : content.find(':', first + 1);
    if (first != 1 || second == std::string::npos) {
        return reading;
    }
    reading.stage = content[0];
    // stoi accepts a sign, so "-26" reads back as -26.
    reading.value = std::stoi(content.substr(first + 1, second - first - 1));
    reading.tailBlank = content.find_first_not_of(' ', second + 1) == std::string::npos;
    return reading;
}

TEST(Progress, FirstWriteCreatesTheFile) {
    Appliance app;
    UPDTProgressSet(kStageAnalysis, 0);
    // The first write creates the file: stage letter, colon, value, colon, then six blanks.
    EXPECT_EQ(app.Progress(), "A:0:      ");
}

// Each line is written over the previous one without truncating the file:
// whatever the order, a reader sees the last stage and value and blanks after.
TEST(Progress, EachLineReadsCleanlyOverTheOneBefore) {
    // Every line is read back as a reader sees it. A shorter line after a longer one must still
    // read cleanly because blanks cover the old characters. The file stays as long as the longest
    // line so far: after "C:-26:      " every write keeps 12 characters.
    Appliance app;
    struct Write {
        char stage;
        int value;
    };
    const std::vector<Write> writes = {{'C', -26}, {'A', 0}, {'P', 100}, {'R', 0}, {'C', 70}, {'R', -23}, {'A', 10}};
    size_t longest = 0;
    for (const Write &write : writes) {
        UPDTProgressSet(write.stage, write.value);
        const std::string content = app.Progress();
        const ProgressReading reading = ReadProgress(content);
        EXPECT_EQ(reading.stage, write.stage) << content;
        EXPECT_EQ(reading.value, write.value) << content;
        EXPECT_TRUE(reading.tailBlank) << "[" << content << "]";
        longest = std::max(longest, content.size());
        EXPECT_EQ(content.size(), longest) << "the file is never truncated";
    }
}

// The progress file stays open between writes; a file that took its name
// meanwhile (removed, or replaced by another user's) is not where a line
// goes: the next write makes root's file at the name again.
TEST(Progress, AFileReplacedBetweenTwoWritesIsMadeAgain) {
    Appliance app;
    UPDTProgressSet(kStagePatching, 10);
    ASSERT_EQ(app.Progress(), "P:10:      ");
    // false only removes the file. true also plants a file owned by uid 65534 with mode 0666.
    // Either way, the next write must leave a file owned by the caller's effective uid, with mode
    // 0644 and the new line.
    for (const bool planted : {false, true}) {
        app.Remove("/tmp/update.progress");
        if (planted) {
            app.Write("/tmp/update.progress", "planted");
            ASSERT_EQ(chown(app.Path("/tmp/update.progress").c_str(), 65534, 65534), 0);
            ASSERT_EQ(chmod(app.Path("/tmp/update.progress").c_str(), 0666), 0);
        }
        UPDTProgressSet(kStagePatching, planted ? 30 : 20);
        EXPECT_EQ(app.Progress(), planted ? "P:30:      " : "P:20:      ") << planted;
        struct stat st {};
        ASSERT_EQ(stat(app.Path("/tmp/update.progress").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, geteuid()) << planted;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << planted;
    }
}

TEST(Progress, OverAFinalLineOfAnEarlierRun) {
    Appliance app;
    // A final line of 12 characters from an earlier run is covered: "A:0:" plus eight blanks keeps
    // the length at 12.
    app.Write("/tmp/update.progress", "C:-26:      ");
    UPDTProgressSet(kStageAnalysis, 0);
    EXPECT_EQ(app.Progress(), "A:0:        ");
}

// Another process holds the lock for the whole call.
class ProgressLockHolder {
public:
    // The child opens the file, takes an exclusive flock and sends 'L', or 'E' on failure, down
    // the ready pipe. It then blocks on the release pipe until the parent closes its end. The
    // constructor returns only after the child has reported, so the lock is held before the test
    // writes. If fork fails, the read sees end of file and locked() is false.
    explicit ProgressLockHolder(const std::string &path) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(path.c_str(), O_RDWR);
            const char locked = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
            (void)!write(ready[1], &locked, 1);
            char byte;
            (void)!read(release_[0], &byte, 1);  // until the parent lets go
            // _exit skips the exit handlers and destructors the child inherited from the test
            // process.
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char state = 0;
        locked_ = read(ready[0], &state, 1) == 1 && state == 'L';
        close(ready[0]);
    }
    ~ProgressLockHolder() { Release(); }
    // Safe to call twice, because pid_ is reset to -1 once the child is reaped; the destructor
    // relies on this.
    void Release() {
        if (pid_ > 0) {
            close(release_[1]);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool locked_ = false;
};

TEST(LockedFileWrite, GivesUpWhileAnotherProcessHoldsTheLock) {
    Appliance app;
    app.Write("/tmp/update.progress", "P:60:      ");
    ProgressLockHolder holder(app.Path("/tmp/update.progress"));
    ASSERT_TRUE(holder.locked());

    // The write is refused with -2 whatever the third argument, and the file keeps its old line.
    EXPECT_EQ(UPDTLockedFileWrite("/tmp/update.progress", "P:70:      ", 1), -2);
    EXPECT_EQ(UPDTLockedFileWrite("/tmp/update.progress", "P:70:      ", 0), -2);
    EXPECT_EQ(app.Progress(), "P:60:      ");

    // The child's exit drops its flock, so the same call then succeeds.
    holder.Release();
    EXPECT_EQ(UPDTLockedFileWrite("/tmp/update.progress", "P:70:      ", 0), 0);
    EXPECT_EQ(app.Progress(), "P:70:      ");
}

TEST(LockedFileWrite, FileThatCanNeitherBeOpenedNorCreated) {
    Appliance app;
    // The file cannot be created in a directory that does not exist, which gives -1, apart from
    // the -2 of a held lock.
    EXPECT_EQ(UPDTLockedFileWrite("/no/such/dir/update.progress", "A:0:      ", 1), -1);
}

TEST(LockedFileWrite, WriteThatDoesNotReachTheFile) {
    Appliance app;
    // A path inside the appliance is taken as it is. The file size limit lets
    // only the first bytes of the line in.
    const std::string path = app.Path("/tmp/update.progress");
    // Forking confines the 4-byte file size limit to the child. SIGXFSZ is ignored, so the
    // over-limit write comes back short instead of killing the child. The exit status is the
    // negated result, so 3 means -3, and 99 means the limit could not be set.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4, 4};
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 ? -UPDTLockedFileWrite(path.c_str(), "A:0:      ", 1) : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A link at the name, to a device that takes every byte or to another file,
// is never written through: it is replaced by the program's own file.
TEST(LockedFileWrite, ALinkAtTheNameIsNotWrittenThrough) {
    Appliance app;
    // Two targets: /dev/full on the host, and a file inside the appliance.
    const std::string other = app.Path("/etc/other");
    app.Write("/etc/other", "other\n");
    for (const std::string &target : {std::string("/dev/full"), other}) {
        const std::string link = app.Path("/tmp/update.progress");
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(UPDTLockedFileWrite(link.c_str(), "A:0:      ", 1), 0) << target;
        // The name now holds the progress line itself, and the link's target is unchanged.
        EXPECT_EQ(app.Progress(), "A:0:      ");
        EXPECT_EQ(app.Read("/etc/other"), "other\n");
        app.Remove("/tmp/update.progress");
    }
}

TEST(UpdateLog, LinesAreTimeStampedAndAppended) {
    Appliance app;
    UPDTLogWrite("Start of the update...");
    UPDTLogWrite("Congratulation!! The update has been completed!!");
    // Each line is a YYYY/MM/DD HH:MM:SS stamp, a tab, the message and a newline, appended in call
    // order.
    const std::regex expected(
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tStart of the update\\.\\.\\.\n"
        "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\tCongratulation!! The update has been completed!!\n");
    EXPECT_TRUE(std::regex_match(app.UpdateLog(), expected)) << app.UpdateLog();
}

TEST(UpdateLog, MessageIsWrittenLiterally) {
    Appliance app;
    UPDTLogWrite("100% done %s %d %n");
    const std::string log = app.UpdateLog();
    ASSERT_GT(log.size(), 20u);
    // The stamp and tab take 20 characters (19 + 1), so substr(20) is the message itself, percent
    // signs included, with no formatting applied.
    EXPECT_EQ(log.substr(20), "100% done %s %d %n\n");
}

TEST(UpdateLog, FailureIsLeftInTheErrorRecord) {
    Appliance app;
    app.Remove("/var/log");
    // The error code is cleared first, so only this call can leave QLIB_ERR_OPEN. With /var/log
    // gone the log cannot be opened and no file appears.
    QLIBCErrSetCode(0);
    UPDTLogWrite("Start of the update...");
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_FALSE(app.Exists("/var/log/quilupdate.log"));
}

TEST(UpdateLog, NullMessageWritesNothing) {
    Appliance app;
    UPDTLogWrite(nullptr);
    EXPECT_FALSE(app.Exists("/var/log/quilupdate.log"));
}

TEST(UpdateLog, TrimEmptiesOnlyALogAboveTheLimit) {
    struct Case {
        size_t size;
        bool emptied;
    };
    // The limit is 10000 bytes. A log of 10000 bytes is kept, one of 10001 is emptied, and an
    // empty one stays empty.
    for (const Case &c : {Case{10000, false}, Case{10001, true}, Case{0, false}}) {
        Appliance app;
        const std::string old(c.size, 'x');
        app.Write("/var/log/quilupdate.log", old);
        UPDTLogTrim();
        EXPECT_EQ(app.UpdateLog(), c.emptied ? "" : old) << c.size;
    }
}

TEST(UpdateLog, TrimBeforeTheFirstLineOfARun) {
    Appliance app;
    app.Write("/var/log/quilupdate.log", std::string(10001, 'x'));
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");
    const std::string log = app.UpdateLog();
    // After an oversized log is trimmed, the run's first line is the only one in it.
    EXPECT_EQ(driver_test::CountOf(log, "\n"), 1);
    EXPECT_THAT(log, testing::EndsWith("\tStart of the update...\n"));
}

TEST(UpdateLog, TrimOfAMissingLogCreatesNothing) {
    Appliance app;
    // Trimming never creates the log.
    UPDTLogTrim();
    EXPECT_FALSE(app.Exists("/var/log/quilupdate.log"));
}

TEST(MessageFile, SentenceIsSetAndReplaced) {
    Appliance app;
    UPDTMessageSet("Please upgrade to QFM 2.2 first.");
    // The sentence is stored under the key extramsg.
    EXPECT_EQ(app.MessageFile(), KeyValues({{"extramsg", "Please upgrade to QFM 2.2 first."}}));

    app.Write("/tmp/update.message", KeyValues({{"other", "kept"}, {"extramsg", "old"}}));
    // A second call replaces only extramsg and keeps any other key, such as "other".
    UPDTMessageSet("Please reboot the system and upgrade immediately.");
    EXPECT_EQ(app.MessageFile(),
              KeyValues({{"other", "kept"}, {"extramsg", "Please reboot the system and upgrade immediately."}}));
}

TEST(ResultWords, ByCodeAndNoneForTheStagingFailure) {
    struct Case {
        int code;
        const char *word;
    };
    // Several codes can share a word, e.g. 1 and 3. Codes 26, 28 and -1 have no word and give
    // nullptr.
    const Case cases[] = {
        {0, "upgrade_success"}, {1, "error_dirop"},           {3, "error_dirop"},
        {5, "error_bootmediaop"}, {6, "error_read_ver"},      {9, "error_read_patch_mod"},
        {12, "error_company"},  {13, "error_patch"},          {16, "error_update_unknown"},
        {23, "error_memory"},   {25, "error_ha_remote"},      {26, nullptr},
        {27, "error_untrusted_package"}, {28, nullptr},       {-1, nullptr},
    };
    for (const Case &c : cases) {
        const char *word = UPDTResultWord(c.code);
        if (c.word == nullptr) {
            EXPECT_EQ(word, nullptr) << c.code;
        } else {
            ASSERT_NE(word, nullptr) << c.code;
            EXPECT_STREQ(word, c.word) << c.code;
        }
    }
}

}  // namespace
