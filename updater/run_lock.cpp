// The run lock: an open file description lock (fcntl F_OFD_SETLK) on the
// lock file. Unlike a process-associated fcntl lock it is not dropped when
// some other descriptor of the file is closed, and unlike flock it can be
// tested without being taken (F_OFD_GETLK), so that the other run modes can
// see an update running without ever keeping it from starting.
//
// The lock file lies in "/tmp", where every user can make names: it is opened
// through the shared-place open (never through a link; an object planted at
// its name is removed and the file made afresh) and is root's with mode 0600,
// so that no other user can open it, let alone hold a lock on it that would
// refuse every update. Only root's run modes use it.
#include "updater/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "platform/shared.h"
#include "updater/common/log.h"

namespace {

constexpr const char *kRunLockDir = "/tmp";
constexpr const char *kRunLockName = "update.lock";
constexpr mode_t kRunLockMode = 0600;

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file grows
    lock.l_pid = 0;  // required for the open-file-description requests
    return lock;
}

qlib::UniqueFd OpenLockFile() {
    platform::SharedOpen how;
    how.flags = O_RDWR | O_CREAT;
    how.mode = kRunLockMode;
    how.planted = platform::Planted::kReplace;
    std::string why;
    qlib::UniqueFd fd = platform::OpenShared(kRunLockDir, kRunLockName, how, &why);
    if (!fd) {
        UPDT_LOG(LOG_ERR, "cannot open the run lock %s: %s", kRunLockFile, why.c_str());
    }
    return fd;
}

// The lock that keeps the open file from being locked: F_WRLCK for a running
// update's, F_RDLCK for a reader's, F_UNLCK for none (or when it cannot be told).
short LockOn(int fd) {
    struct flock lock = WholeFile(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : static_cast<short>(F_UNLCK);
}

// Removes the lock file's name when it still names the open file.
void RemoveName(int fd) {
    const qlib::UniqueFd dir(open(platform::Resolve(kRunLockDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat named {};
    struct stat opened {};
    if (dir && fstatat(dir.get(), kRunLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &opened) == 0 &&
        platform::SameFile(named, opened)) {
        unlinkat(dir.get(), kRunLockName, 0);
    }
}

}  // namespace

// A read lock is never an update's: it was taken by a process that opened the
// file while its mode let others read it (a file left by an older release).
// Such a file is made afresh once, so that it cannot refuse every update.
qlib::UniqueFd UPDTRunLockTake() {
    // A running update's lock file counts even when it no longer looks like
    // one of the program's own (a user may have made a second link to it):
    // it is not replaced under the update that holds it.
    if (UPDTRunLockHeld()) {
        errno = EAGAIN;
        return qlib::UniqueFd();
    }
    for (bool madeAfresh = false;; madeAfresh = true) {
        qlib::UniqueFd fd = OpenLockFile();
        if (!fd) {
            return qlib::UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
        struct flock lock = WholeFile(F_WRLCK);
        if (fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) {
            return fd;
        }
        if (errno != EAGAIN && errno != EACCES) {
            // A file system without such locks: nobody else can hold one either.
            UPDT_LOG(LOG_ERR, "cannot lock %s, errno = %d, %s", kRunLockFile, errno, std::strerror(errno));
            return fd;
        }
        if (madeAfresh || LockOn(fd.get()) != F_RDLCK) {
            break;
        }
        UPDT_LOG(LOG_WARNING, "%s is read-locked by another process, not an update: made afresh", kRunLockFile);
        RemoveName(fd.get());
    }
    errno = EAGAIN;
    return qlib::UniqueFd();
}

// Looks at the lock file without making or replacing anything: a regular file
// of root's, opened without following a link and without blocking, whatever
// its number of links; reading its lock reads none of its bytes.
bool UPDTRunLockHeld() {
    const qlib::UniqueFd dir(open(platform::Resolve(kRunLockDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat seen {};
    if (!dir || fstatat(dir.get(), kRunLockName, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != geteuid()) {
        return false;
    }
    const qlib::UniqueFd fd(openat(dir.get(), kRunLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !platform::SameFile(st, seen)) {
        return false;
    }
    return LockOn(fd.get()) == F_WRLCK;
}
