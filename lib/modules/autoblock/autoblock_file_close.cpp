// Unlocks and closes a block-list file.
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"
#include "quil/autoblock.h"

// Negative descriptors, which QUILAutoBlockFileOpen returns on failure, are ignored.
void QUILAutoBlockFileClose(int fd) {
    if (fd < 0) {
        return;
    }
    if (flock(fd, LOCK_UN) != 0) {
        platform::Log(LOG_ERR, "%s:%d Fail to unlock autoblock file, errno=[%d/%m]", QLIB_MODULE, __LINE__, errno);
    }
    // The descriptor is closed even when the unlock failed, so it is never leaked.
    close(fd);
}
