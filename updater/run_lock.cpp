// The run lock: an open file description lock (fcntl F_OFD_SETLK) on the
// lock file. Unlike a process-associated fcntl lock it is not dropped when
// some other descriptor of the file is closed, and unlike flock it can be
// tested without being taken (F_OFD_GETLK), so that the other run modes can
// see an update running without ever keeping it from starting.
#include "updater/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "updater/common/log.h"

namespace {

qlib::UniqueFd OpenLockFile() {
    return qlib::UniqueFd(open(platform::Resolve(kRunLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
}

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however long the file grows
    lock.l_pid = 0;  // required for the open-file-description requests
    return lock;
}

}  // namespace

qlib::UniqueFd UPDTRunLockTake() {
    qlib::UniqueFd fd = OpenLockFile();
    if (!fd) {
        UPDT_LOG(LOG_ERR, "cannot open the run lock %s, errno = %d, %s", kRunLockFile, errno, std::strerror(errno));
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
    fd.reset();
    errno = EAGAIN;
    return fd;
}

bool UPDTRunLockHeld() {
    const qlib::UniqueFd fd = OpenLockFile();
    if (!fd) {
        return false;
    }
    struct flock lock = WholeFile(F_WRLCK);
    return fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}
