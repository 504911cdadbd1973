// Releases storage-space locks.
#include <sys/file.h>
#include <unistd.h>

#include "qlib/base/raise.h"
#include "quil/space.h"
#include "space/space_internal.h"

int QUILSpaceUnlock(unsigned bits) {
    int result = 0;
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        int &fd = quil::space::HeldFd(bit);
        // Bits not asked for or not held are skipped, so unlocking twice still leaves result 0.
        if ((bits & bit) == 0 || fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_UN) != 0 || close(fd) != 0) {
            QLIB_RAISE(QLIB_ERR_UNLOCK);
            result = -1;
        }
        // Cleared even after a failure, so a later QUILSpaceLock of this bit is not refused as
        // nested.
        fd = -1;
    }
    return result;
}
