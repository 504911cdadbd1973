// The settings lock held for the length of a scope, and what the reads and
// writes see of the changes a WriteBehind scope holds back.
#pragma once

#include <optional>
#include <string>

#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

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

// Inside a WriteBehind scope, the changes it holds back; nullptr outside one.
Batch *HeldBack();

// What a held-back change makes a read of `key` give; nothing when no
// held-back change names the key.
std::optional<KeyRead> HeldBackRead(const std::string &key);

// A read of the file as the held-back changes leave it: a file that is
// missing but that they create reads as one without the key.
KeyRead OverHeldBack(KeyRead read);

// The number of lines the key has in the file as the held-back changes leave
// it, read under the shared lock; -1 when the file cannot be read.
int HeldBackKeyLines(const std::string &key);

}  // namespace qlib::settings
