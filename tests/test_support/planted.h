// What a hostile user plants at a name that a root program uses in a shared
// place, and the checks that the program was not turned against another file:
// a canary file outside the shared directory keeps its bytes and mode, the
// target of a dangling link is never made, and what the program leaves at the
// name is its own file, not writable by others. A watchdog interrupts a call
// that blocks (an open of a FIFO would), so that such a call fails its test
// instead of stopping the suite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>

#include "test_support/temp_dir.h"

namespace test_support {

// The user that owns a planted file: "nobody".
inline constexpr uid_t kNobody = 65534;

enum class Plant {
    kLinkToCanary,  // a symbolic link to the canary
    kDanglingLink,  // a symbolic link to a name that does not exist
    kForeignFile,   // a file of "nobody", mode 0666
    kDirectory,     // an empty directory of "nobody", mode 0777
    kFifo,          // a FIFO, which blocks whoever opens it by name
    kHardLink,      // a second link to the canary
};

struct PlantCase {
    Plant plant;
    const char *name;
};

inline constexpr PlantCase kPlantCases[] = {
    {Plant::kLinkToCanary, "LinkToCanary"}, {Plant::kDanglingLink, "DanglingLink"},
    {Plant::kForeignFile, "ForeignFile"},   {Plant::kDirectory, "Directory"},
    {Plant::kFifo, "Fifo"},                 {Plant::kHardLink, "HardLink"},
};

// How a failing case shows in the test's output.
inline void PrintTo(const PlantCase &c, std::ostream *os) { *os << c.name; }

// For INSTANTIATE_TEST_SUITE_P: the case's name.
inline std::string PlantCaseName(const ::testing::TestParamInfo<PlantCase> &info) { return info.param.name; }

// A root-only file outside the shared directory that planted links point at,
// and the name a dangling link points at.
class Canary {
public:
    static constexpr const char *kBytes = "secret bytes of another file\n";
    static constexpr mode_t kMode = 0600;

    // Made in `dir` (a real path), which must not be the shared directory.
    explicit Canary(const std::string &dir) : path_(dir + "/canary"), missing_(dir + "/never-made") {
        std::filesystem::create_directories(dir);
        WriteFile(path_, kBytes);
        chmod(path_.c_str(), kMode);
    }

    const std::string &path() const { return path_; }
    const std::string &missing() const { return missing_; }

    // Its bytes and mode as they were, and the dangling link's target unmade.
    ::testing::AssertionResult Intact() const {
        struct stat st {};
        if (lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return ::testing::AssertionFailure() << "the canary is gone";
        }
        if ((st.st_mode & 07777) != kMode || st.st_uid != geteuid()) {
            return ::testing::AssertionFailure() << "the canary's mode or owner changed: " << std::oct
                                                 << (st.st_mode & 07777) << std::dec << " uid " << st.st_uid;
        }
        if (ReadFile(path_) != kBytes) {
            return ::testing::AssertionFailure() << "the canary's bytes changed: [" << ReadFile(path_) << "]";
        }
        struct stat made {};
        if (lstat(missing_.c_str(), &made) == 0) {
            return ::testing::AssertionFailure() << "the dangling link's target was made";
        }
        return ::testing::AssertionSuccess();
    }

private:
    std::string path_;
    std::string missing_;
};

// Plants `plant` at the real path `path`. Throws when it cannot.
inline void PlantAt(Plant plant, const std::string &path, const Canary &canary) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int result = 0;
    switch (plant) {
        case Plant::kLinkToCanary:
            result = symlink(canary.path().c_str(), path.c_str());
            break;
        case Plant::kDanglingLink:
            result = symlink(canary.missing().c_str(), path.c_str());
            break;
        case Plant::kForeignFile:
            result = WriteFile(path, "planted by nobody\n") && chown(path.c_str(), kNobody, kNobody) == 0 &&
                             chmod(path.c_str(), 0666) == 0
                         ? 0
                         : -1;
            break;
        case Plant::kDirectory:
            result = mkdir(path.c_str(), 0777) == 0 && chown(path.c_str(), kNobody, kNobody) == 0 &&
                             chmod(path.c_str(), 0777) == 0
                         ? 0
                         : -1;
            break;
        case Plant::kFifo:
            result = mkfifo(path.c_str(), 0666);
            break;
        case Plant::kHardLink:
            result = link(canary.path().c_str(), path.c_str());
            break;
    }
    if (result != 0) {
        throw std::runtime_error("cannot plant at " + path);
    }
}

// Is the object at `path` still what PlantAt left there?
inline bool StillPlanted(Plant plant, const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    switch (plant) {
        case Plant::kLinkToCanary:
        case Plant::kDanglingLink:
            return S_ISLNK(st.st_mode);
        case Plant::kForeignFile:
            return S_ISREG(st.st_mode) && st.st_uid == kNobody;
        case Plant::kDirectory:
            return S_ISDIR(st.st_mode);
        case Plant::kFifo:
            return S_ISFIFO(st.st_mode);
        case Plant::kHardLink:
            return S_ISREG(st.st_mode) && st.st_nlink == 2;
    }
    return false;
}

// Is the object at `path` a regular file of this user with one link and
// exactly `mode` (so, for the modes the program uses, not writable by others)?
inline ::testing::AssertionResult IsOwnFile(const std::string &path, mode_t mode) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return ::testing::AssertionFailure() << path << " is missing";
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
        return ::testing::AssertionFailure() << path << " is not a file of its own: mode " << std::oct << st.st_mode
                                             << std::dec << ", links " << st.st_nlink << ", uid " << st.st_uid;
    }
    if ((st.st_mode & 07777) != mode || (st.st_mode & S_IWOTH) != 0) {
        return ::testing::AssertionFailure() << path << " has mode " << std::oct << (st.st_mode & 07777)
                                             << ", not " << mode;
    }
    return ::testing::AssertionSuccess();
}

// Interrupts a call that blocks longer than a few seconds: a blocked system
// call returns EINTR, and fired() tells. A call that still blocks a few
// seconds later (one that opens again after EINTR) ends the test program with
// a message, so that a hang fails the test instead of stopping the suite.
class Watchdog {
public:
    static constexpr unsigned kSeconds = 10;

    Watchdog() {
        fired_ = 0;
        struct sigaction action {};
        action.sa_handler = [](int) {
            if (fired_ != 0) {
                static constexpr char kMessage[] = "a call blocked on a planted object: ended\n";
                (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
                _exit(3);
            }
            fired_ = 1;
            alarm(kSeconds);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the blocked call returns
        sigaction(SIGALRM, &action, &old_);
        alarm(kSeconds);
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() {
        alarm(0);
        sigaction(SIGALRM, &old_, nullptr);
    }
    bool fired() const { return fired_ != 0; }

private:
    static inline volatile sig_atomic_t fired_ = 0;
    struct sigaction old_ {};
};

// Whether the tests run as root, as the program does: planting a file of
// another user needs it.
inline bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace test_support
