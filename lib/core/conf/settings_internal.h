// The settings lock held for the length of a scope.
#pragma once

#include "qlib/file.h"

namespace qlib::settings {

inline constexpr unsigned kSharedLock = QLIB_LOCK_QUILINFO | QLIB_LOCK_SH | QLIB_LOCK_NB;
inline constexpr unsigned kExclusiveLock = QLIB_LOCK_QUILINFO | QLIB_LOCK_EX | QLIB_LOCK_NB;
inline constexpr int kLockTimeoutSeconds = 5;

// The line format of the settings file.
inline constexpr const char *kLineFormat = "%s=\"%s\"\n";

// Takes the lock (shared or exclusive) and gives it back when the scope ends.
// held() is false when it could not be taken (QLIB_ERR_LOCK is recorded).
class LockHold {
public:
    explicit LockHold(unsigned flags) : held_(QLIBCFileLock(flags, kLockTimeoutSeconds) == 0) {}
    ~LockHold() {
        if (held_) {
            QLIBCFileUnlock(QLIB_LOCK_QUILINFO);
        }
    }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;

    bool held() const { return held_; }

    // Gives the lock back now; false when that failed (QLIB_ERR_UNLOCK).
    bool Release() {
        if (!held_) {
            return true;
        }
        held_ = false;
        return QLIBCFileUnlock(QLIB_LOCK_QUILINFO) == 0;
    }

private:
    bool held_;
};

}  // namespace qlib::settings
