// Takes storage-space locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/raise.h"
#include "platform/path.h"
#include "quil/space.h"
#include "space/space_internal.h"

namespace quil::space {

int &HeldFd(unsigned bit) {
    static int held[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    return held[__builtin_ctz(bit)];
}

}  // namespace quil::space

namespace {

using quil::space::HeldFd;

constexpr int kAttemptsPerSecond = 20;

bool MakeDirs(const std::string &dir) {
    std::string path;
    size_t start = 1;
    while (start <= dir.size()) {
        const size_t slash = dir.find('/', start);
        path = dir.substr(0, slash);
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

// One attempt at every bit not yet held; true when all are held.
bool TryAll(unsigned bits, unsigned &taken, bool &broken) {
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) == 0 || (taken & bit) != 0) {
            continue;
        }
        const std::string path = platform::Resolve(std::string(QUIL_SPACE_LOCK_DIR) + "/space_" + std::to_string(bit));
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            broken = true;
            return false;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        HeldFd(bit) = fd;
        taken |= bit;
    }
    return true;
}

}  // namespace

int QUILSpaceLock(unsigned bits, int iTimeout) {
    if (bits == 0 || iTimeout < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) != 0 && HeldFd(bit) >= 0) {
            QLIB_RAISE(QLIB_ERR_LOCK);  // not nested: a second holder in one process is a fault
            return -1;
        }
    }
    if (!MakeDirs(platform::Resolve(QUIL_SPACE_LOCK_DIR))) {
        QLIB_RAISE(QLIB_ERR_LOCK_DIR);
        return -1;
    }
    unsigned taken = 0;
    bool broken = false;
    for (int attempt = 0; attempt <= iTimeout * kAttemptsPerSecond; ++attempt) {
        if (TryAll(bits, taken, broken)) {
            return 0;
        }
        if (broken) {
            break;
        }
        usleep(1000000 / kAttemptsPerSecond);
    }
    QUILSpaceUnlock(taken);
    QLIB_RAISE(broken ? QLIB_ERR_LOCK_DIR : QLIB_ERR_LOCK);
    return -1;
}
