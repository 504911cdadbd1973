#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qlib/base/tree_change.h"

namespace qlib {

namespace {

bool IsPathOnly(int fd, bool *pathOnly) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    *pathOnly = (flags & O_PATH) != 0;
    return true;
}

// fchmod refuses a path-only descriptor; the kernel's name of the
// descriptor reaches the very entry it holds (as the C library's own
// fchmodat does for a name it has just checked not to be a link).
int ChangeModeOfPath(int fd, mode_t mode) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        return 0;  // a link has no mode of its own; it would be followed
    }
    return chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
}

}  // namespace

int ChangeOpenEntry(int fd, const EntryChange &change) {
    bool pathOnly = false;
    if (!IsPathOnly(fd, &pathOnly)) {
        return -1;
    }
    if (change.uid != kKeepOwner || change.gid != kKeepGroup) {
        const int changed = pathOnly ? fchownat(fd, "", change.uid, change.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)
                                     : fchown(fd, change.uid, change.gid);
        if (changed != 0) {
            return -1;
        }
    }
    if (change.mode) {
        return pathOnly ? ChangeModeOfPath(fd, *change.mode) : fchmod(fd, *change.mode);
    }
    return 0;
}

}  // namespace qlib
