#include "file/file_lock_table.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Releases one level of each named lock in `bits` that this process holds;
// bits not held are ignored.
int QLIBCFileUnlock(unsigned bits) {
    auto &states = qlib::LockStates();
    int result = 0;
    for (size_t i = 0; i < qlib::kLockFiles.size(); ++i) {
        if ((bits & qlib::kLockFiles[i].bit) == 0 || states[i].fp == nullptr) {
            continue;
        }
        if (!qlib::ReleaseLockLevel(states[i])) {
            QLIB_RAISE(QLIB_ERR_UNLOCK);
            result = -1;
        }
    }
    return result;
}
