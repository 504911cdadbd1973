// The settings lock held for the length of a scope, and what the reads and
// writes see of the changes a WriteBehind scope holds back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qlib/base/raii.h"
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

// Inside a WriteBehind scope the file is kept after a read, its lines indexed
// by the key each carries, and the reads that follow are made on it while the
// file at the name is unchanged: the same file with the same size and times
// (every writer replaces the file by a rename, or rewrites it under the
// exclusive lock). It is dropped at every flush, before every program the
// process starts (a flush), and at the scope's end.
//
// A stream over the lines of the kept file that may carry one of `keys`, in
// their order (every line that carries one of them is there), when it is
// current; nullptr otherwise.
UniqueFile KeptLines(const std::vector<std::string> &keys);
// The file opened for reading, the caller holding the lock; inside a scope
// it is kept and the stream is over its lines that may carry one of `keys`.
// nullptr, with errno set, when it cannot be opened.
UniqueFile OpenSettingsFile(const std::vector<std::string> &keys);
void DropKeptCopy();

// What read(stream) gives for the lines of the file that may carry one of
// `keys`: from the kept file while it is current, else from the file under
// the shared lock (the stream is nullptr, errno set, when it cannot be
// opened); `whenNotLocked` when the lock cannot be taken.
template <typename Read>
auto ReadSettingsFile(const std::vector<std::string> &keys, Read read, decltype(read(nullptr)) whenNotLocked) {
    if (const UniqueFile kept = KeptLines(keys)) {
        return read(kept.get());
    }
    const LockHold hold(kSharedLock);
    if (!hold.held()) {
        return whenNotLocked;
    }
    const UniqueFile in = OpenSettingsFile(keys);
    return read(in.get());
}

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
