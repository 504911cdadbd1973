#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qlib/base/tree_change.h"

namespace qlib {

namespace {

// 0 for a call that succeeded or found nothing left to remove.
int Removed(int result) { return result == 0 || errno == ENOENT ? 0 : -1; }

}  // namespace

int RemoveTreeAt(int dirfd, const char *name) {
    struct stat seen {};
    if (fstatat(dirfd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return Removed(-1);
    }
    if (!S_ISDIR(seen.st_mode)) {
        return Removed(unlinkat(dirfd, name, 0));
    }
    struct stat opened {};
    const UniqueFd dir = OpenEntryAt(dirfd, name, seen, &opened);
    std::vector<std::string> names;
    if (!dir || !ReadDirectoryNames(dir.get(), &names)) {
        return Removed(-1);
    }
    for (const std::string &entry : names) {
        if (RemoveTreeAt(dir.get(), entry.c_str()) != 0) {
            return -1;
        }
    }
    // Should another directory have taken the name meanwhile, it goes only
    // when it is empty.
    return Removed(unlinkat(dirfd, name, AT_REMOVEDIR));
}

}  // namespace qlib
