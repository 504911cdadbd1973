// Scheduled jobs in the system crontab, with a stand-in cron daemon that
// counts the reload signals it gets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qlib/base/held_files.h"
#include "qlib/error.h"
#include "quil/crontab.h"
#include "test_support/rename_counter.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

// The signal that the test sends after an operation to learn that the
// stand-in has handled every hang-up sent before it.
constexpr int kMarkerSignal = SIGUSR1;
constexpr char kHangupByte = 'H';
constexpr char kMarkerByte = 'M';

int gSignalPipe = -1;
void WriteSignalByte(char byte) { (void)!write(gSignalPipe, &byte, 1); }
void OnHangup(int) { WriteSignalByte(kHangupByte); }
void OnMarker(int) { WriteSignalByte(kMarkerByte); }

// A child process standing in for crond: one byte on a pipe per SIGHUP.
//
// Counting without a guess at how long delivery takes: after each operation
// the test sends the marker signal and reads up to its byte. A hang-up sent
// before the marker is pending when the marker is sent; the kernel delivers
// the lower-numbered SIGHUP first, and the marker is blocked while the
// hang-up handler runs, so every such hang-up's byte comes before the
// marker's.
class StandInCrond {
public:
    StandInCrond() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            gSignalPipe = fds[1];
            struct sigaction hangup {};
            hangup.sa_handler = OnHangup;
            sigemptyset(&hangup.sa_mask);
            sigaddset(&hangup.sa_mask, kMarkerSignal);
            sigaction(SIGHUP, &hangup, nullptr);
            struct sigaction marker {};
            marker.sa_handler = OnMarker;
            sigemptyset(&marker.sa_mask);
            sigaddset(&marker.sa_mask, SIGHUP);
            sigaction(kMarkerSignal, &marker, nullptr);
            const char ready = 'R';
            (void)!write(fds[1], &ready, 1);
            for (;;) {
                pause();
            }
        }
        close(fds[1]);
        read_ = fds[0];
        char ready = 0;
        (void)!read(read_, &ready, 1);
    }
    ~StandInCrond() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(read_);
    }
    pid_t pid() const { return pid_; }
    // The signals received since the last call; -1 when the stand-in is gone.
    int Hangups() {
        if (kill(pid_, kMarkerSignal) != 0) {
            return -1;
        }
        int count = 0;
        for (char byte = 0; byte != kMarkerByte;) {
            if (read(read_, &byte, 1) != 1) {
                return -1;
            }
            count += byte == kHangupByte ? 1 : 0;
        }
        return count;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
};

QUILSCHEDULE Job(int wdays, int first, int interval, int last, int minute, const char *cmd) {
    QUILSCHEDULE s{};
    s.wdayMask = wdays;
    s.hourFirst = first;
    s.hourInterval = interval;
    s.hourLast = last;
    s.minute = minute;
    std::snprintf(s.szCmd, sizeof s.szCmd, "%s", cmd);
    return s;
}

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("etc"));
        std::filesystem::create_directories(dir_.Path("var/run"));
    }
    std::string Crontab() const { return ReadFile(dir_.path() + QUIL_CRONTAB); }
    void WritePid(const std::string &text) { WriteFile(dir_.path() + QUIL_CROND_PID_FILE, text); }

    test_support::TempDir dir_;
    test_support::ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};

TEST_F(Schedule, WritesAndReadsBackJobLines) {
    WriteFile(dir_.path() + QUIL_CRONTAB, "#minute\thour\tmday\tmonth\twday\twho\tcommand\n");
    struct Case {
        QUILSCHEDULE job;
        const char *line;
        int mask, first, last, interval, runs;
    } cases[] = {
        {Job(127, 3, 0, 3, 30, "/usr/bin/daily"), "30\t3\t*\t*\t*\troot\t/usr/bin/daily\n", 127, 3, 3, 0, 1},
        {Job(0x22, 2, 4, 22, 0, "/usr/bin/every4 -x"), "0\t2-22/4\t*\t*\t1,5\troot\t/usr/bin/every4 -x\n", 0x22, 2, 22,
         4, 6},
        {Job(0x41, 5, 3, 5, 59, "/usr/bin/once"), "59\t5\t*\t*\t0,6\troot\t/usr/bin/once\n", 0x41, 5, 5, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(QUILScheduleSet(&c.job, 0), 0);
        EXPECT_NE(Crontab().find(c.line), std::string::npos) << Crontab();
        QUILSCHEDULE read{};
        ASSERT_EQ(QUILScheduleGet(c.job.szCmd, &read), 1);
        EXPECT_EQ(read.wdayMask, c.mask);
        EXPECT_EQ(read.hourFirst, c.first);
        EXPECT_EQ(read.hourLast, c.last);
        EXPECT_EQ(read.minute, c.job.minute);
        EXPECT_EQ(read.nRunsPerDay, c.runs);
        // The command field is read up to its first blank.
        EXPECT_EQ(std::string(c.job.szCmd).rfind(read.szCmd, 0), 0u);
    }
    EXPECT_EQ(Crontab().rfind("#minute", 0), 0u);
}

TEST_F(Schedule, SetReplacesTheLineOfItsCommand) {
    WriteFile(dir_.path() + QUIL_CRONTAB, "0\t1\t*\t*\t*\troot\t/bin/other\n5\t4\t*\t*\t*\troot\t/bin/job\n");
    QUILSCHEDULE job = Job(2, 6, 0, 6, 7, "/bin/job");
    ASSERT_EQ(QUILScheduleSet(&job, 0), 0);
    ASSERT_EQ(QUILScheduleSet(&job, 0), 0);
    EXPECT_EQ(Crontab(), "0\t1\t*\t*\t*\troot\t/bin/other\n7\t6\t*\t*\t1\troot\t/bin/job\n");
    ASSERT_EQ(QUILScheduleSet(&job, 1), 0);  // append adds a second line
    EXPECT_EQ(Crontab(), "0\t1\t*\t*\t*\troot\t/bin/other\n7\t6\t*\t*\t1\troot\t/bin/job\n7\t6\t*\t*\t1\troot\t/bin/job\n");
}

TEST_F(Schedule, ReplacesALongExistingLine) {
    // A job line of several hundred characters, as this module may write it,
    // is found and replaced like a short one.
    const std::string cmd = "/bin/long " + std::string(300, 'x');
    WriteFile(dir_.path() + QUIL_CRONTAB, "0\t1\t*\t*\t*\troot\t" + cmd + "\n0\t2\t*\t*\t*\troot\t/bin/b\n");
    QUILSCHEDULE job = Job(127, 4, 0, 4, 5, cmd.c_str());
    ASSERT_EQ(QUILScheduleSet(&job, 0), 0);
    EXPECT_EQ(Crontab(), "5\t4\t*\t*\t*\troot\t" + cmd + "\n0\t2\t*\t*\t*\troot\t/bin/b\n");
}

TEST_F(Schedule, RefusesBadTimesAndCommands) {
    WriteFile(dir_.path() + QUIL_CRONTAB, "0\t1\t*\t*\t*\troot\t/bin/other\n");
    const std::string before = Crontab();
    QUILSCHEDULE longCmd = Job(127, 1, 0, 1, 0, "");
    std::memset(longCmd.szCmd, 'x', sizeof longCmd.szCmd - 1);  // 1023 characters: the line would be cut
    const QUILSCHEDULE bad[] = {
        Job(127, 5, 1, 4, 0, "/bin/a"),   Job(0, 1, 0, 1, 0, "/bin/a"),  Job(127, 24, 0, 24, 0, "/bin/a"),
        Job(127, 1, 24, 2, 0, "/bin/a"),  Job(127, 1, 0, 1, 60, "/bin/a"), Job(127, -1, 0, 1, 0, "/bin/a"),
        Job(127, 1, 0, 1, 0, "/bin/a\n* * * * * root /bin/evil"),       Job(127, 1, 0, 1, 0, ""),
        longCmd,
    };
    for (const QUILSCHEDULE &job : bad) {
        SCOPED_TRACE(std::string(job.szCmd, strnlen(job.szCmd, 40)));
        EXPECT_EQ(QUILScheduleSet(&job, 0), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(QUILScheduleSet(nullptr, 0), -1);
    EXPECT_EQ(Crontab(), before);
}

TEST_F(Schedule, GetAndRemove) {
    WriteFile(dir_.path() + QUIL_CRONTAB,
              "0\t1\t*\t*\t1,9,7\troot\t/bin/a\n0\t2-9\t*\t*\t*\troot\t/bin/bad\n0\t30\t*\t*\t*\troot\t/bin/late\n"
              "#0\t1\t*\t*\t*\troot\t/bin/commented\n");
    QUILSCHEDULE s{};
    ASSERT_EQ(QUILScheduleGet("/bin/a", &s), 1);
    EXPECT_EQ(s.wdayMask, 2);  // 9 is logged, 7 skipped
    EXPECT_EQ(QUILScheduleGet("/bin/bad", &s), -1);
    EXPECT_EQ(QUILScheduleGet("/bin/late", &s), -1);
    EXPECT_EQ(QUILScheduleGet("/bin/commented", &s), 0);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NOT_FOUND);
    EXPECT_EQ(QUILScheduleRemove("/bin/none"), 0);
    EXPECT_EQ(QUILScheduleRemove("/bin/bad"), 0);
    EXPECT_EQ(Crontab().find("/bin/bad"), std::string::npos);
    EXPECT_NE(Crontab().find("/bin/late"), std::string::npos);
    EXPECT_EQ(QUILScheduleRemove(nullptr), -1);
}

// Numbers an int cannot hold are refused, not wrapped: atoi read weekday
// "4294967299" as Wednesday, and the minute and hour range went through
// sscanf's "%d", which has no defined result for them.
TEST_F(Schedule, GetRefusesNumbersBeyondAnInt) {
    WriteFile(dir_.path() + QUIL_CRONTAB,
              "0\t1\t*\t*\t1,4294967299\troot\t/bin/wday\n"
              "99999999999\t1\t*\t*\t*\troot\t/bin/minute\n"
              "60\t1\t*\t*\t*\troot\t/bin/minute60\n"
              "0\t4294967298-22/4\t*\t*\t*\troot\t/bin/first\n"
              "0\t2-22/4294967300\t*\t*\t*\troot\t/bin/interval\n"
              "59\t2-22/4\t*\t*\t0,6\troot\t/bin/good\n");
    QUILSCHEDULE s{};
    ASSERT_EQ(QUILScheduleGet("/bin/wday", &s), 1);
    EXPECT_EQ(s.wdayMask, 2);
    for (const char *job : {"/bin/minute", "/bin/minute60", "/bin/first", "/bin/interval"}) {
        EXPECT_EQ(QUILScheduleGet(job, &s), -1) << job;
    }
    ASSERT_EQ(QUILScheduleGet("/bin/good", &s), 1);
    EXPECT_EQ(s.minute, 59);
    EXPECT_EQ(s.hourFirst, 2);
    EXPECT_EQ(s.hourLast, 22);
    EXPECT_EQ(s.hourInterval, 4);
    EXPECT_EQ(s.nRunsPerDay, 6);
    EXPECT_EQ(s.wdayMask, 0x41);
}

TEST_F(Schedule, ReloadsTheDaemonOncePerChange) {
    StandInCrond crond;
    ASSERT_GT(crond.pid(), 0);
    QUILSCHEDULE job = Job(127, 1, 0, 1, 0, "/bin/job");

    // No pid file: no reload, no failure.
    ASSERT_EQ(QUILScheduleSet(&job, 0), 0);
    EXPECT_EQ(crond.Hangups(), 0);

    WritePid(std::to_string(crond.pid()) + "\n");
    ASSERT_EQ(QUILScheduleSet(&job, 0), 0);
    EXPECT_EQ(crond.Hangups(), 1);
    ASSERT_EQ(QUILScheduleSetNoHup(&job, 0), 0);
    EXPECT_EQ(crond.Hangups(), 0);
    ASSERT_EQ(QUILScheduleRemove("/bin/job"), 0);
    EXPECT_EQ(crond.Hangups(), 1);
    ASSERT_EQ(QUILCrontabUpdate("/bin/job", "0\t1\t*\t*\t*\troot\t/bin/job", 0), 0);
    EXPECT_EQ(crond.Hangups(), 0);
    // A failed change reloads nothing.
    QUILSCHEDULE bad = Job(127, 9, 0, 1, 0, "/bin/job");
    EXPECT_EQ(QUILScheduleSet(&bad, 0), -1);
    EXPECT_EQ(crond.Hangups(), 0);
}

// A crontab whose rewrites are held back is put on the disk before the
// daemon is told to reread it.
TEST_F(Schedule, AHeldBackTableIsOnTheDiskBeforeTheDaemonRereadsIt) {
    const std::string before = "0\t1\t*\t*\t*\troot\t/bin/first\n0\t2\t*\t*\t*\troot\t/bin/second\n";
    WriteFile(dir_.path() + QUIL_CRONTAB, before);
    StandInCrond crond;
    ASSERT_GT(crond.pid(), 0);
    WritePid(std::to_string(crond.pid()) + "\n");
    qlib::HeldFiles held({QUIL_CRONTAB});
    QUILSCHEDULE first = Job(127, 3, 0, 3, 0, "/bin/first");
    ASSERT_EQ(QUILScheduleSetNoHup(&first, 0), 0);
    EXPECT_EQ(Crontab(), before);
    QUILSCHEDULE second = Job(127, 4, 0, 4, 0, "/bin/second");
    ASSERT_EQ(QUILScheduleSet(&second, 0), 0);
    EXPECT_EQ(Crontab(), "0\t3\t*\t*\t*\troot\t/bin/first\n0\t4\t*\t*\t*\troot\t/bin/second\n");
    EXPECT_EQ(crond.Hangups(), 1);
    EXPECT_EQ(held.Close(), 0);
}

TEST_F(Schedule, PidFileThatNamesNoDaemonSignalsNobody) {
    // Were "0" or "-1" passed to kill, this test's own process group or every
    // process would get the signal: the test would end here.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &ignore, nullptr);
    QUILSCHEDULE job = Job(127, 1, 0, 1, 0, "/bin/job");
    for (const char *pid : {"0\n", "-1\n", "1\n", "junk\n", ""}) {
        SCOPED_TRACE(pid);
        WritePid(pid);
        EXPECT_EQ(QUILScheduleSet(&job, 0), 0);  // the job is written; the reload alone failed
        EXPECT_EQ(QUILCrondReload(), -1);
    }
    EXPECT_NE(Crontab().find("/bin/job"), std::string::npos);
}

// ---- Many changes in one rewrite -----------------------------------------------

struct ManyCase {
    const char *name;
    const char *old;  // nullptr: no crontab yet
    std::vector<QUILCRONTABCHANGE> changes;
};

// Failures name the case, not its bytes.
void PrintTo(const ManyCase &c, std::ostream *os) { *os << c.name; }

const std::vector<ManyCase> &ManyCases() {
    static const std::vector<ManyCase> cases = {
        {"SetAddAndRemove",
         "#minute\thour\tmday\tmonth\twday\twho\tcommand\n0\t1\t*\t*\t*\troot\t/bin/a\n0\t2\t*\t*\t*\troot\t/bin/b",
         {{"/bin/a", "5\t5\t*\t*\t*\troot\t/bin/a"},
          {"/bin/new", "6\t6\t*\t*\t*\troot\t/bin/new"},
          {"/bin/b", std::nullopt},
          {"/bin/none", std::nullopt}}},
        {"RemovalsOfRepeatedJobs",
         "0\t1\t*\t*\t*\troot\t/bin/s2s \"one\"\n0\t2\t*\t*\t*\troot\t/bin/s2s \"two\"\n"
         "0\t3\t*\t*\t*\troot\t/bin/s2s \"one\"\n#0\t4\t*\t*\t*\troot\t/bin/s2s \"two\"\n",
         {{"/bin/s2s \"one\"", std::nullopt}, {"/bin/s2s \"two\"", std::nullopt}, {"/bin/s2s \"two\"", std::nullopt}}},
        {"NoCrontabYet",
         nullptr,
         {{"/bin/gone", std::nullopt}, {"/bin/a", "1\t1\t*\t*\t*\troot\t/bin/a"},
          {"/bin/a", "2\t2\t*\t*\t*\troot\t/bin/a"}, {"/bin/b", "3\t3\t*\t*\t*\troot\t/bin/b"}}},
    };
    return cases;
}

class ScheduleMany : public Schedule, public ::testing::WithParamInterface<ManyCase> {
protected:
    void Reset(const ManyCase &c) {
        std::filesystem::remove(dir_.path() + QUIL_CRONTAB);
        if (c.old != nullptr) {
            WriteFile(dir_.path() + QUIL_CRONTAB, c.old);
        }
    }
    std::string CrontabOrNone() const {
        return std::filesystem::exists(dir_.path() + QUIL_CRONTAB) ? Crontab() : "<none>";
    }
};

// The crontab ends as the changes one by one leave it, with one rename of an
// existing crontab (a new one is made, not renamed).
TEST_P(ScheduleMany, OneRewriteLeavesWhatTheChangesOneByOneLeave) {
    const ManyCase &c = GetParam();
    Reset(c);
    for (const QUILCRONTABCHANGE &change : c.changes) {
        ASSERT_EQ(QUILCrontabUpdate(change.cmd.c_str(), change.line ? change.line->c_str() : nullptr, 0), 0);
    }
    const std::string oneByOne = CrontabOrNone();
    Reset(c);
    test_support::RenameCounter renames(dir_.Path("etc"), "crontab");
    ASSERT_TRUE(renames.watching());
    ASSERT_EQ(QUILCrontabUpdateMany(c.changes, 0), 0);
    EXPECT_EQ(CrontabOrNone(), oneByOne);
    EXPECT_EQ(renames.Renames(), c.old != nullptr ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScheduleMany, ::testing::ValuesIn(ManyCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A change with `every` takes every line of its command; crond is told once.
TEST_F(Schedule, ManyChangesDropEveryLineAndReloadOnce) {
    StandInCrond crond;
    ASSERT_GT(crond.pid(), 0);
    WritePid(std::to_string(crond.pid()) + "\n");
    WriteFile(dir_.path() + QUIL_CRONTAB, "0\t1\t*\t*\t*\troot\tvacuumdb -a\n0\t2\t*\t*\t*\troot\t/bin/keep\n"
                                          "0\t3\t*\t*\t*\troot\tvacuumdb -z\n0\t4\t*\t*\t*\troot\t/bin/x\n");
    ASSERT_EQ(QUILCrontabUpdateMany({{"vacuumdb", std::nullopt, true}, {"/bin/x", std::nullopt}}, 1), 0);
    EXPECT_EQ(Crontab(), "0\t2\t*\t*\t*\troot\t/bin/keep\n");
    EXPECT_EQ(crond.Hangups(), 1);
    // A change without a command is refused: nothing written, nobody told.
    EXPECT_EQ(QUILCrontabUpdateMany({{"/bin/keep", std::nullopt}, {"", std::nullopt}}, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Crontab(), "0\t2\t*\t*\t*\troot\t/bin/keep\n");
    EXPECT_EQ(crond.Hangups(), 0);
}

// The new crontab cannot be written whole (the file size limit cuts it in
// the middle): the old one stays and no temporary file is left.
TEST_F(Schedule, ManyChangesCutInTheMiddleLeaveTheOldCrontab) {
    const std::string old = "0\t1\t*\t*\t*\troot\t/bin/a\n";
    WriteFile(dir_.path() + QUIL_CRONTAB, old);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {100, 100};
        std::vector<QUILCRONTABCHANGE> changes;
        for (int i = 0; i < 50; ++i) {
            const std::string cmd = "/bin/job" + std::to_string(i);
            changes.push_back({cmd, "0\t1\t*\t*\t*\troot\t" + cmd});
        }
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && QUILCrontabUpdateMany(changes, 0) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the changes did not fail";
    EXPECT_EQ(Crontab(), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path("etc")), {}), 1);
}

}  // namespace
