#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "file/file_lock_table.h"
#include "internal/raise.h"
#include "platform/path.h"
#include "qlib/file.h"

namespace {

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the lock directory: first private, then open for reading to all.
bool MakeLockDir(const std::string &path) {
    if (mkdir(path.c_str(), 0700) != 0) {
        // Another process may just have made it.
        return errno == EEXIST && IsDirectory(path);
    }
    return chmod(path.c_str(), 0755) == 0;
}

}  // namespace

// Makes sure the lock directory and every lock file of the table exist.
int QLIBCFileLockCheckDir(void) {
    const std::string dir = platform::Resolve(qlib::kLockDir);
    if (!IsDirectory(dir) && !MakeLockDir(dir)) {
        QLIB_RAISE(QLIB_ERR_LOCK_DIR);
        return -1;
    }
    for (const qlib::LockFile &file : qlib::kLockFiles) {
        if (QLIBCFileTouch(file.szPath) != 0) {
            QLIB_RAISE(QLIB_ERR_OPEN);
            return -1;
        }
    }
    return 0;
}
