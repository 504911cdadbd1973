#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "file/file_lock_table.h"
#include "platform/log.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Makes sure the lock directory and every lock file of the table exist. They
// lie in "/tmp", where every user can make names: the directory is taken only
// when it is root's and nobody else can write it, and is made again when
// something else was at its name (a link, a file, another user's directory,
// which is removed when empty and refused otherwise); the lock files are made
// in it through the shared-place open, never through a link, and one that is
// not root's own is made afresh. Each is opened for writing, so that a lock
// file of an older release gets the lock files' mode; one that is already
// root's with that mode is left as it is without being opened (every lock
// takes this check, and the open would change nothing).
namespace {

// Whether the lock file `name` of the lock directory is this program's
// regular file (or root's) with one link and the lock files' mode: what the
// open for writing below would keep as it is. Nobody else can change it, as
// the directory is writable by its owner only.
bool LockFileInPlace(int dirFd, std::string_view name, uid_t euid) {
    struct stat st {};
    if (fstatat(dirFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == euid || st.st_uid == 0) &&
           (st.st_mode & 07777) == qlib::kLockFileMode;
}

}  // namespace

int QLIBCFileLockCheckDir(void) {
    std::string why;
    const qlib::UniqueFd dir = platform::MakeSharedDirectory(qlib::kLockPlace, qlib::kLockDirName, qlib::kLockDirMode,
                                                             platform::Planted::kReplace, &why);
    if (!dir) {
        platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
        QLIB_RAISE(QLIB_ERR_LOCK_DIR);
        return -1;
    }
    platform::SharedOpen how;
    how.flags = O_WRONLY | O_CREAT;
    how.mode = qlib::kLockFileMode;
    how.planted = platform::Planted::kReplace;
    const uid_t euid = geteuid();
    for (const qlib::LockFile &file : qlib::kLockFiles) {
        const std::string_view path = file.szPath;
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (LockFileInPlace(dir.get(), name, euid)) {
            continue;
        }
        if (!platform::OpenSharedAt(dir.get(), name, how, &why)) {
            platform::Log(LOG_ERR, "%s:%d %s", QLIB_MODULE, __LINE__, why.c_str());
            QLIB_RAISE(QLIB_ERR_OPEN);
            return -1;
        }
    }
    return 0;
}
