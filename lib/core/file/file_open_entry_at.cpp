#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "qlib/base/tree_change.h"

namespace qlib {

namespace {

// How an entry of each kind is opened for a change. Every way takes
// O_NOFOLLOW: a link put in the entry's place is refused, not followed.
int OpenFlagsFor(mode_t kind) {
    constexpr int kCommon = O_NOFOLLOW | O_CLOEXEC;
    if (S_ISDIR(kind)) {
        return O_RDONLY | O_DIRECTORY | kCommon;
    }
    if (S_ISREG(kind)) {
        // Should a pipe take the file's name meanwhile, opening it does not
        // wait for a writer; the descriptor's status then refuses it.
        return O_RDONLY | O_NONBLOCK | O_NOCTTY | kCommon;
    }
    // A pipe, socket or device is never opened for reading or writing.
    return O_PATH | kCommon;
}

bool SameObject(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

}  // namespace

UniqueFd OpenEntryAt(int dirfd, const char *name, const struct stat &seen, struct stat *opened) {
    if (S_ISLNK(seen.st_mode)) {
        errno = ELOOP;
        return UniqueFd();
    }
    UniqueFd fd(openat(dirfd, name, OpenFlagsFor(seen.st_mode)));
    if (!fd) {
        // O_NOFOLLOW met a link, or O_DIRECTORY something else: the entry
        // was swapped since it was looked at.
        if (errno == ELOOP || errno == ENOTDIR) {
            errno = EAGAIN;
        }
        return UniqueFd();
    }
    if (fstat(fd.get(), opened) != 0) {
        return UniqueFd();
    }
    if (!SameObject(seen, *opened)) {
        errno = EAGAIN;
        return UniqueFd();
    }
    return fd;
}

}  // namespace qlib
