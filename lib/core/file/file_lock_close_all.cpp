#include "file/file_lock_table.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Closes every lock file this process has open, without unlocking: a forked
// child calls it so that the program it runs does not keep the parent's lock
// files open, while the parent keeps its locks.
int QLIBCFileLockCloseAll(void) {
    int result = 0;
    for (qlib::LockState &state : qlib::LockStates()) {
        if (!qlib::CloseLockState(state)) {
            QLIB_RAISE(QLIB_ERR_UNLOCK);
            result = -1;
        }
    }
    return result;
}
