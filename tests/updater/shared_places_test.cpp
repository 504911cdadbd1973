// The driver's files in "/tmp", where every user can make names: the
// progress file, the message file and the run lock. Whatever another user
// planted at their names, the driver never writes through it nor reads
// another file's bytes through it: it ends with a file of its own, root's and
// not writable by others, and every other file keeps its bytes and mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "driver_fixture.h"
#include "test_support/planted.h"
#include "updater/common/report.h"
#include "updater/run_lock.h"

namespace {

using driver_test::Appliance;
using driver_test::KeyValues;
using test_support::Canary;
using test_support::PlantCase;

struct Place {
    const char *name;
    const char *path;
    mode_t mode;
    std::function<bool()> write;  // true when the driver's call succeeded
    std::string content;          // what the file holds afterwards
};

const Place kPlaces[] = {
    {"ProgressFile", "/tmp/update.progress", 0644,
     [] {
         UPDTProgressSet(kStageAnalysis, 0);
         return true;
     },
     "A:0:      "},
    {"MessageFile", "/tmp/update.message", 0644,
     [] {
         UPDTMessageSet("Please reboot the system and upgrade immediately.");
         return true;
     },
     KeyValues({{"extramsg", "Please reboot the system and upgrade immediately."}})},
    {"RunLock", "/tmp/update.lock", 0600,
     [] {
         const qlib::UniqueFd lock = UPDTRunLockTake();
         return static_cast<bool>(lock);
     },
     ""},
};

struct Case {
    Place place;
    PlantCase plant;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.place.name << " with " << c.plant.name; }

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Place &place : kPlaces) {
        for (const PlantCase &plant : test_support::kPlantCases) {
            cases.push_back({place, plant});
        }
    }
    return cases;
}

class DriverFilesInTmp : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!test_support::RunningAsRoot()) {
            GTEST_SKIP() << "planting another user's file needs root";
        }
        ASSERT_EQ(chmod(app_.Path("/tmp").c_str(), 01777), 0);
    }

    Appliance app_;
    const Canary canary_{app_.Path("/etc/private")};
};

TEST_P(DriverFilesInTmp, PlantedObjectIsReplacedByTheDriversOwnFile) {
    const Place &place = GetParam().place;
    const std::string path = app_.Path(place.path);
    test_support::PlantAt(GetParam().plant.plant, path, canary_);
    const test_support::Watchdog watchdog;
    EXPECT_TRUE(place.write());
    EXPECT_FALSE(watchdog.fired()) << "the driver blocked";
    EXPECT_TRUE(canary_.Intact());
    EXPECT_TRUE(test_support::IsOwnFile(path, place.mode));
    EXPECT_EQ(app_.Read(place.path), place.content);
    EXPECT_TRUE(app_.Logged(std::string(place.path) + " was ")) << app_.Messages();
}

INSTANTIATE_TEST_SUITE_P(Plants, DriverFilesInTmp, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.place.name) + "_" + info.param.plant.name;
                         });

// Files that an older release left, root's but open to others, are taken and
// get the driver's modes; their content is kept.
TEST(DriverFiles, OldFilesOfRootGetTheDriversModes) {
    Appliance app;
    app.Write("/tmp/update.progress", "C:-26:      ");
    app.Write("/tmp/update.lock", "");
    for (const char *path : {"/tmp/update.progress", "/tmp/update.lock"}) {
        ASSERT_EQ(chmod(app.Path(path).c_str(), 0666), 0);
    }
    UPDTProgressSet(kStageAnalysis, 0);
    EXPECT_EQ(app.Progress(), "A:0:        ");
    EXPECT_TRUE(test_support::IsOwnFile(app.Path("/tmp/update.progress"), 0644));
    const qlib::UniqueFd lock = UPDTRunLockTake();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(test_support::IsOwnFile(app.Path("/tmp/update.lock"), 0600));
}

// Another process that holds an open file description lock of `type` on the
// file until it is told to let go.
class OfdLockHolder {
public:
    OfdLockHolder(const std::string &path, short type) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            const char held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'L' : 'E';
            (void)!write(ready[1], &held, 1);
            char byte;
            (void)!read(release_[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char state = 0;
        held_ = read(ready[0], &state, 1) == 1 && state == 'L';
        close(ready[0]);
    }
    OfdLockHolder(const OfdLockHolder &) = delete;
    OfdLockHolder &operator=(const OfdLockHolder &) = delete;
    ~OfdLockHolder() {
        close(release_[1]);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// A read lock on the lock file, which a process could take while an older
// release left the file readable by all, refuses no update: the file is made
// afresh. An update's own lock still refuses the next one.
TEST(RunLock, AReadLockOfAnotherProcessRefusesNoUpdate) {
    Appliance app;
    app.Write("/tmp/update.lock", "");
    ASSERT_EQ(chmod(app.Path("/tmp/update.lock").c_str(), 0644), 0);
    const OfdLockHolder reader(app.Path("/tmp/update.lock"), F_RDLCK);
    ASSERT_TRUE(reader.held());
    EXPECT_FALSE(UPDTRunLockHeld());
    const qlib::UniqueFd lock = UPDTRunLockTake();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(app.Logged("/tmp/update.lock is read-locked by another process, not an update: made afresh"));
    EXPECT_TRUE(test_support::IsOwnFile(app.Path("/tmp/update.lock"), 0600));
    EXPECT_TRUE(UPDTRunLockHeld());
}

// A second link that another user made to a running update's lock file makes
// it look planted; it is still the running update's lock, and the next update
// is refused rather than given a fresh lock file of its own.
TEST(RunLock, ASecondLinkToARunningUpdatesLockFileDoesNotFreeTheLock) {
    Appliance app;
    app.Write("/tmp/update.lock", "");
    const OfdLockHolder update(app.Path("/tmp/update.lock"), F_WRLCK);
    ASSERT_TRUE(update.held());
    ASSERT_EQ(link(app.Path("/tmp/update.lock").c_str(), app.Path("/tmp/second").c_str()), 0);
    EXPECT_TRUE(UPDTRunLockHeld());
    errno = 0;
    EXPECT_FALSE(UPDTRunLockTake());
    EXPECT_EQ(errno, EAGAIN);
    struct stat st {};
    ASSERT_EQ(stat(app.Path("/tmp/update.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2U) << "the running update's lock file was replaced";
}

}  // namespace
