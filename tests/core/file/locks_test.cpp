#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>

#include "qlib/base/raii.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "test_support/lock_holder.h"
#include "test_support/open_counter.h"
#include "test_support/planted.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::LockHolder;
using test_support::OpenCounter;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteFile;

// Exit status of a forked child: 0 for true, 1 for false.
bool ChildSucceeded(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether another process can take the lock file with `operation` right now.
bool OtherProcessCanLock(const std::string &path, int operation = LOCK_EX | LOCK_NB) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock(fd, operation) == 0 ? 0 : 1);
    }
    return pid > 0 && ChildSucceeded(pid);
}

class NamedLocks : public testing::Test {
protected:
    NamedLocks() : root_("UPDATER_ROOT", dir_.path()) { std::filesystem::create_directory(dir_.Path("tmp")); }
    // Whatever a failing test left held is dropped with the lock files.
    ~NamedLocks() override { QLIBCFileLockCloseAll(); }

    std::string LockFile(const std::string &name) const { return dir_.Path("tmp/lock/" + name); }

    TempDir dir_;
    ScopedEnv root_;
};

struct LockName {
    unsigned bit;
    const char *name;
};

constexpr LockName kLockNames[] = {
    {0x800, "lock_quilinfo"},
    {0x10, "lock_pw"},
    {0x20, "lock_gr"},
    {0x80, "lock_rc"},
    {0x100, "lock_host"},
    {0x40, "lock_smb"},
    {0x200, "lock_exports"},
    {0x400, "lock_nw"},
    {0x1000, "lock_apple"},
    {0x2000, "lock_snmp"},
    {0x4000, "lock_win"},
    {0x8000, "lock_tapebkp"},
    {0x10000, "lock_connect"},
    {0x20000, "lock_usbidmap"},
    {0x40000, "lock_duseruid"},
    {0x80000, "lock_dusergid"},
    {0x100000, "lock_fstab"},
    {0x200000, "lock_hotswap"},
    {0x400000, "lock_space"},
    {0x800000, "lock_ttys1"},
    {0x1000000, "lock_srvmgr"},
    {0x2000000, "lock_quilmount"},
    {0x4000000, "lock_lunbkptask"},
    {0x8000000, "lock_lunbkp_env"},
    {0x10000000, "lock_pkg"},
    {0x20000000, "lock_ftp_currlog"},
    {0x40000000, "lock_sshd_refernce"},
    {0x80000000, "lock_sftp_currlog"},
};

TEST_F(NamedLocks, CheckDirMakesTheDirectoryAndEveryLockFile) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    struct stat st {};
    ASSERT_EQ(stat(dir_.Path("tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const LockName &lock : kLockNames) {
        EXPECT_TRUE(std::filesystem::is_regular_file(LockFile(lock.name))) << lock.name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path("tmp/lock")), {}),
              static_cast<std::ptrdiff_t>(std::size(kLockNames)));
}

TEST_F(NamedLocks, CheckDirKeepsExistingLockFiles) {
    WriteFile(LockFile("lock_pw"), "pid 42\n");
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    EXPECT_EQ(test_support::ReadFile(LockFile("lock_pw")), "pid 42\n");
}

// Every lock takes the check: lock files that are already root's with their
// mode are not opened again, and one whose mode was changed since the last
// check gets it back.
TEST_F(NamedLocks, CheckDirOpensOnlyTheLockFilesItMustChange) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    OpenCounter inPlace(LockFile("lock_pw"));
    OpenCounter changed(LockFile("lock_gr"));
    ASSERT_EQ(chmod(LockFile("lock_gr").c_str(), 0666), 0);
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    EXPECT_EQ(inPlace.Opens(), 0);
    EXPECT_EQ(changed.Opens(), 1);
    EXPECT_TRUE(test_support::IsOwnFile(LockFile("lock_gr"), 0644));
}

TEST_F(NamedLocks, EachBitLocksItsOwnFile) {
    for (const LockName &lock : kLockNames) {
        ASSERT_EQ(QLIBCFileLock(lock.bit | QLIB_LOCK_EX | QLIB_LOCK_NB, 0), 0) << lock.name;
        EXPECT_FALSE(OtherProcessCanLock(LockFile(lock.name))) << lock.name;
        EXPECT_TRUE(OtherProcessCanLock(LockFile(lock.bit == 0x10 ? "lock_gr" : "lock_pw"))) << lock.name;
        ASSERT_EQ(QLIBCFileUnlock(lock.bit), 0);
        EXPECT_TRUE(OtherProcessCanLock(LockFile(lock.name))) << lock.name;
    }
}

TEST_F(NamedLocks, NestedLockIsReleasedOnlyByTheOutermostUnlock) {
    const std::string file = LockFile("lock_quilinfo");
    ASSERT_EQ(QLIBCFileLock(0x806, 5), 0);
    ASSERT_EQ(QLIBCFileLock(0x806, 5), 0);
    EXPECT_FALSE(OtherProcessCanLock(file));
    ASSERT_EQ(QLIBCFileUnlock(0x800), 0);
    EXPECT_FALSE(OtherProcessCanLock(file));
    ASSERT_EQ(QLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherProcessCanLock(file));
    // A lock that is no longer held is ignored.
    EXPECT_EQ(QLIBCFileUnlock(0x800), 0);
}

TEST_F(NamedLocks, SharedNonBlockingHoldRefusesExclusiveRequest) {
    const std::string file = LockFile("lock_quilinfo");
    ASSERT_EQ(QLIBCFileLock(0x805, 5), 0);
    EXPECT_EQ(QLIBCFileLock(0x806, 5), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    // Still held once, shared.
    EXPECT_TRUE(OtherProcessCanLock(file, LOCK_SH | LOCK_NB));
    EXPECT_FALSE(OtherProcessCanLock(file));
    ASSERT_EQ(QLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherProcessCanLock(file));
}

TEST_F(NamedLocks, ZeroTimeoutMakesASingleAttempt) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    LockHolder holder(LockFile("lock_quilinfo"), LOCK_EX);
    ASSERT_TRUE(holder.held());
    OpenCounter counter(LockFile("lock_quilinfo"));
    EXPECT_EQ(QLIBCFileLock(0x806, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    EXPECT_EQ(counter.Opens(), 1);
}

TEST_F(NamedLocks, TimeoutRetriesTwentyTimesPerSecond) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    LockHolder holder(LockFile("lock_quilinfo"), LOCK_EX);
    ASSERT_TRUE(holder.held());
    OpenCounter counter(LockFile("lock_quilinfo"));
    const int timeout = 1;
    EXPECT_EQ(QLIBCFileLock(0x806, timeout), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    // The first attempt, then one every 50 ms until the time-out has passed.
    EXPECT_EQ(counter.Opens(), 1 + timeout * 20);
}

// A lock file that cannot be locked for a reason other than another holder
// (here an operation that flock refuses) is not tried again.
TEST_F(NamedLocks, AFailureThatCannotPassIsNotTriedAgain) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    OpenCounter counter(LockFile("lock_quilinfo"));
    EXPECT_EQ(QLIBCFileLock(0x800, 1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    EXPECT_EQ(counter.Opens(), 1);
    // Nothing is left held: a valid request takes the lock.
    ASSERT_EQ(QLIBCFileLock(0x806, 0), 0);
    EXPECT_EQ(QLIBCFileUnlock(0x800), 0);
}

TEST_F(NamedLocks, LockFreedDuringTheTimeoutIsTaken) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    LockHolder holder(LockFile("lock_host"), LOCK_EX);
    ASSERT_TRUE(holder.held());
    holder.LetGo();
    ASSERT_EQ(QLIBCFileLock(0x106, 10), 0);
    EXPECT_FALSE(OtherProcessCanLock(LockFile("lock_host")));
    EXPECT_EQ(QLIBCFileUnlock(0x100), 0);
}

TEST_F(NamedLocks, FailedRequestLeavesExactlyWhatWasHeld) {
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    LockHolder holder(LockFile("lock_gr"), LOCK_EX);
    ASSERT_TRUE(holder.held());
    // Nothing held before: the password lock taken on the way is given back.
    EXPECT_EQ(QLIBCFileLock(0x36, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK);
    EXPECT_TRUE(OtherProcessCanLock(LockFile("lock_pw")));
    // Held once before: still held once after.
    ASSERT_EQ(QLIBCFileLock(0x16, 0), 0);
    EXPECT_EQ(QLIBCFileLock(0x36, 0), -1);
    EXPECT_FALSE(OtherProcessCanLock(LockFile("lock_pw")));
    ASSERT_EQ(QLIBCFileUnlock(0x10), 0);
    EXPECT_TRUE(OtherProcessCanLock(LockFile("lock_pw")));
}

TEST_F(NamedLocks, CloseAllInAChildKeepsTheParentsLocks) {
    const std::string file = LockFile("lock_quilinfo");
    ASSERT_EQ(QLIBCFileLock(0x806, 0), 0);
    ASSERT_EQ(QLIBCFileLock(0x806, 0), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(QLIBCFileLockCloseAll() == 0 ? 0 : 1);
    }
    EXPECT_TRUE(ChildSucceeded(pid));
    EXPECT_FALSE(OtherProcessCanLock(file));
    // In the parent it drops every level at once.
    EXPECT_EQ(QLIBCFileLockCloseAll(), 0);
    EXPECT_TRUE(OtherProcessCanLock(file));
    ASSERT_EQ(QLIBCFileLock(0x806, 0), 0);
    ASSERT_EQ(QLIBCFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherProcessCanLock(file));
}

// Objects planted at the lock directory's name or at a lock file's name in
// "/tmp": the lock is taken on a file of root's in a directory of root's,
// made afresh, and nothing is created or changed through a link.
struct PlantedLockPlace {
    const char *name;
    const char *path;  // under the appliance
};

// The object is planted before the process's first lock, or after a lock it
// took and gave back (a later lock does not check every lock file again).
enum class PlantedWhen { kBeforeAnyLock, kAfterALock };

class NamedLocksPlanted
    : public NamedLocks,
      public ::testing::WithParamInterface<std::tuple<PlantedLockPlace, test_support::PlantCase, PlantedWhen>> {};

TEST_P(NamedLocksPlanted, TheLockIsTakenOnAFileOfRoots) {
    if (!test_support::RunningAsRoot()) {
        GTEST_SKIP() << "planting another user's file needs root";
    }
    const auto &[place, plant, when] = GetParam();
    ASSERT_EQ(chmod(dir_.Path("tmp").c_str(), 01777), 0);
    if (when == PlantedWhen::kAfterALock) {
        ASSERT_EQ(QLIBCFileLock(0x10 | QLIB_LOCK_EX | QLIB_LOCK_NB, 0), 0);
        ASSERT_EQ(QLIBCFileUnlock(0x10), 0);
        std::filesystem::remove_all(dir_.Path(place.path));
    } else if (std::string(place.path) != "tmp/lock") {
        std::filesystem::create_directories(dir_.Path("tmp/lock"));
    }
    const test_support::Canary canary(dir_.Path("etc"));
    test_support::PlantAt(plant.plant, dir_.Path(place.path), canary);
    const test_support::Watchdog watchdog;
    ASSERT_EQ(QLIBCFileLock(0x10 | QLIB_LOCK_EX | QLIB_LOCK_NB, 0), 0);
    EXPECT_FALSE(watchdog.fired());
    EXPECT_FALSE(OtherProcessCanLock(LockFile("lock_pw")));
    ASSERT_EQ(QLIBCFileUnlock(0x10), 0);
    struct stat st {};
    ASSERT_EQ(lstat(dir_.Path("tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const LockName &lock : kLockNames) {
        EXPECT_TRUE(test_support::IsOwnFile(LockFile(lock.name), 0644)) << lock.name;
    }
    EXPECT_TRUE(canary.Intact());
}

constexpr PlantedLockPlace kPlantedLockPlaces[] = {{"Directory", "tmp/lock"}, {"LockFile", "tmp/lock/lock_pw"}};

INSTANTIATE_TEST_SUITE_P(Plants, NamedLocksPlanted,
                         ::testing::Combine(::testing::ValuesIn(kPlantedLockPlaces),
                                            ::testing::ValuesIn(test_support::kPlantCases),
                                            ::testing::Values(PlantedWhen::kBeforeAnyLock, PlantedWhen::kAfterALock)),
                         [](const auto &info) {
                             const bool afterALock = std::get<2>(info.param) == PlantedWhen::kAfterALock;
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    (afterALock ? "_AfterALock" : "");
                         });

// Lock files that an older release made open to all are given the lock files'
// mode; what they hold is kept.
TEST_F(NamedLocks, OldLockFilesOpenToAllGetTheirMode) {
    WriteFile(LockFile("lock_pw"), "pid 42\n");
    ASSERT_EQ(chmod(LockFile("lock_pw").c_str(), 0666), 0);
    ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
    EXPECT_TRUE(test_support::IsOwnFile(LockFile("lock_pw"), 0644));
    EXPECT_EQ(test_support::ReadFile(LockFile("lock_pw")), "pid 42\n");
}

// Another user's directory at the lock directory's name, which holds
// something, is neither used nor removed.
TEST_F(NamedLocks, LockDirectoryThatCannotBeMadeFailsTheLock) {
    WriteFile(dir_.Path("tmp/lock/lock_pw"), "planted\n");
    ASSERT_EQ(chown(dir_.Path("tmp/lock").c_str(), test_support::kNobody, test_support::kNobody), 0);
    EXPECT_EQ(QLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK_DIR);
    EXPECT_EQ(QLIBCFileLock(0x806, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_LOCK_DIR);
}

// A directory that holds something is never removed to make a lock file.
TEST_F(NamedLocks, LockFileThatIsADirectoryFailsTheCheck) {
    WriteFile(LockFile("lock_smb/kept"), "kept\n");
    EXPECT_EQ(QLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_OPEN);
    EXPECT_EQ(test_support::ReadFile(LockFile("lock_smb/kept")), "kept\n");
}

}  // namespace
