/*
 * Gives a device's size in bytes: a regular file's own size when fd is one, else the kernel's
 * answer to BLKGETSIZE64.
 */
#include "platform/block.h"

#include <stddef.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace platform {

bool BlockDeviceSize(int fd, uint64_t *pBytes) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        *pBytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    return ioctl(fd, BLKGETSIZE64, pBytes) == 0;
}

}  // namespace platform
