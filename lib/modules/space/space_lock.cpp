// Takes storage-space locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/log.h"
#include "platform/retry.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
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
// QUIL_SPACE_LOCK_DIR as the shared place that holds it and its name there.
constexpr const char *kLockPlace = "/tmp";
constexpr const char *kLockDirName = "space/lock";
// Root's, searchable by all, writable by root only.
constexpr mode_t kLockDirMode = 0755;
// Only root's programs change storage objects.
constexpr mode_t kLockFileMode = 0600;

// The lock directory, made or taken in "/tmp", where every user can make
// names: see platform/shared.h. A link, a file or another user's directory at
// "/tmp/space" or "/tmp/space/lock" is removed (a directory when empty) and
// the directory made again; a non-empty one of another user is refused.
qlib::UniqueFd OpenLockDir() {
    std::string why;
    qlib::UniqueFd dir =
        platform::MakeSharedDirectory(kLockPlace, kLockDirName, kLockDirMode, platform::Planted::kReplace, &why);
    if (!dir) {
        platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
    }
    return dir;
}

// One attempt at every bit not yet held; true when all are held. A lock file
// is opened never through a link; one that is not root's own is made afresh.
bool TryAll(int dir, unsigned bits, unsigned &taken, bool &broken) {
    platform::SharedOpen how;
    how.flags = O_RDWR | O_CREAT;
    how.mode = kLockFileMode;
    how.planted = platform::Planted::kReplace;
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if ((bits & bit) == 0 || (taken & bit) != 0) {
            continue;
        }
        std::string why;
        qlib::UniqueFd fd = platform::OpenSharedAt(dir, "space_" + std::to_string(bit), how, &why);
        if (!fd) {
            platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
            broken = true;
            return false;
        }
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            // Held by another: tried again; any other failure stays.
            if (!platform::ErrorMayPass(errno)) {
                platform::Log(LOG_ERR, "%s:%d cannot lock space_%u: %m", QLIB_MODULE, __LINE__, bit);
                broken = true;
            }
            return false;
        }
        HeldFd(bit) = fd.release();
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
    const qlib::UniqueFd dir = OpenLockDir();
    if (!dir) {
        QLIB_RAISE(QLIB_ERR_LOCK_DIR);
        return -1;
    }
    unsigned taken = 0;
    bool broken = false;
    for (int attempt = 0; attempt <= iTimeout * kAttemptsPerSecond; ++attempt) {
        if (TryAll(dir.get(), bits, taken, broken)) {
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
