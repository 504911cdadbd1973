#include <sys/file.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "file/file_lock_table.h"
#include "platform/path.h"
#include "platform/retry.h"
#include "platform/shared.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

using qlib::kLockFiles;
using qlib::LockStates;

// The time-out counts in hundredths of a second; an attempt every 50 ms.
constexpr long long kTicksPerSecond = 100;
constexpr long long kTicksPerAttempt = 5;
constexpr auto kPauseBetweenAttempts = std::chrono::milliseconds(50);

constexpr int kSharedNonBlocking = LOCK_SH | LOCK_NB;
constexpr int kExclusiveNonBlocking = LOCK_EX | LOCK_NB;

enum class Attempt {
    kTaken,    // every requested lock is held
    kMissing,  // some lock is not available now: another holds it
    kRefused,  // the request cannot succeed by waiting
};

// Opens a lock file for its lock, from the shared place that holds the lock
// directory: never through a link, and only root's own file.
qlib::UniqueFile OpenLockFile(const qlib::LockFile &file) {
    qlib::UniqueFd fd = platform::OpenShared(qlib::kLockPlace, qlib::LockFileName(file), platform::SharedOpen{}, nullptr);
    qlib::UniqueFile fp(fd ? fdopen(fd.get(), "r") : nullptr);
    if (fp) {
        fd.release();
    }
    return fp;
}

// Gives back one level of every lock in `touched`.
void ReleaseLevels(unsigned touched) {
    auto &states = LockStates();
    for (size_t i = 0; i < kLockFiles.size(); ++i) {
        if ((touched & kLockFiles[i].bit) != 0) {
            qlib::ReleaseLockLevel(states[i]);
        }
    }
}

// Tries once to take every lock named in `flags`. A failed attempt gives back
// what it took, so the process holds exactly what it held before.
Attempt TryOnce(unsigned flags) {
    const int operation = static_cast<int>(flags & qlib::kLockOperationMask);
    auto &states = LockStates();
    unsigned touched = 0;
    bool complete = true;
    for (size_t i = 0; i < kLockFiles.size(); ++i) {
        const qlib::LockFile &file = kLockFiles[i];
        qlib::LockState &state = states[i];
        if ((flags & file.bit) == 0) {
            continue;
        }
        if (state.fp != nullptr) {
            // A shared non-blocking hold cannot be turned into an exclusive one.
            if (state.mode == kSharedNonBlocking && operation == kExclusiveNonBlocking) {
                ReleaseLevels(touched);
                return Attempt::kRefused;
            }
            ++state.count;
            touched |= file.bit;
            continue;
        }
        state.fp = OpenLockFile(file);
        if (state.fp == nullptr) {
            if (!platform::ErrorMayPass(errno)) {
                ReleaseLevels(touched);
                return Attempt::kRefused;
            }
            complete = false;
            continue;
        }
        state.count = 1;
        touched |= file.bit;
        if (flock(fileno(state.fp.get()), operation) != 0) {
            const bool mayPass = platform::ErrorMayPass(errno);
            ReleaseLevels(touched);
            return mayPass ? Attempt::kMissing : Attempt::kRefused;
        }
        state.mode = operation;
    }
    if (!complete) {
        ReleaseLevels(touched);
        return Attempt::kMissing;
    }
    return Attempt::kTaken;
}

// The lock directory (a real path) that this process has checked last, empty
// before the first check. Once checked, only root can change the directory:
// it is root's and nobody else can write it. A later lock skips the check of
// all the lock files; each lock file is still opened through the shared-place
// open, which never follows a link nor takes another user's file, and an
// attempt that is refused checks the directory again and tries once more.
std::string &CheckedLockDir() {
    static std::string dir;
    return dir;
}

int CheckLockDir(const std::string &dir) {
    CheckedLockDir().clear();
    if (QLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    CheckedLockDir() = dir;
    return 0;
}

}  // namespace

// Takes every named lock in `flags` with the operation in its low four bits,
// retrying 20 times a second for up to iTimeout seconds (a single attempt when
// iTimeout is 0) while a lock is held by another; a lock file that cannot be
// opened or locked for any other reason fails at once. Locks nest per process.
int QLIBCFileLock(unsigned flags, int iTimeout) {
    const std::string dir = platform::Resolve(qlib::kLockDir);
    bool checkedNow = CheckedLockDir() != dir;
    if (checkedNow && CheckLockDir(dir) != 0) {
        return -1;
    }
    const long long limit = iTimeout * kTicksPerSecond;
    long long elapsed = 0;
    for (;;) {
        const Attempt attempt = TryOnce(flags);
        if (attempt == Attempt::kRefused && !checkedNow) {
            checkedNow = true;
            if (CheckLockDir(dir) != 0) {
                return -1;
            }
            continue;
        }
        switch (attempt) {
        case Attempt::kTaken:
            return 0;
        case Attempt::kRefused:
            QLIB_RAISE(QLIB_ERR_LOCK);
            return -1;
        case Attempt::kMissing:
            break;
        }
        elapsed += kTicksPerAttempt;
        if (iTimeout == 0 || elapsed > limit) {
            QLIB_RAISE(QLIB_ERR_LOCK);
            return -1;
        }
        std::this_thread::sleep_for(kPauseBetweenAttempts);
    }
}
