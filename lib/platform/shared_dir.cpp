// Directories in shared places (platform/shared.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/shared.h"
#include "platform/shared_internal.h"

namespace platform {

namespace {

using shared::Fail;

// O_NOFOLLOW makes a link at the name fail with ELOOP and O_DIRECTORY makes anything but a
// directory fail with ENOTDIR; TakeOrMake inspects both of those failures with fstatat.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A directory is made private and gets its mode on its descriptor.
constexpr mode_t kMadeMode = 0700;

// Takes or makes one directory `name` of the trusted directory `parent`.
qlib::UniqueFd TakeOrMake(int parent, const std::string &name, mode_t mode, Planted planted, const std::string &shown,
                          std::string *why) {
    // Each pass tries mkdirat first, so EEXIST means something already holds the name, and only
    // then opens and checks it. A planted object that HandlePlanted removed is made on the next
    // pass. After kAttempts (4) passes without a result the call fails with EAGAIN.
    for (int attempt = 0; attempt < shared::kAttempts; ++attempt) {
        bool made = false;
        // Made 0700 so that nobody else can use it before its final mode is set on the descriptor.
        if (mkdirat(parent, name.c_str(), kMadeMode) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return Fail(errno, why, "cannot make " + shown + ": " + std::strerror(errno));
        }
        qlib::UniqueFd fd(openat(parent, name.c_str(), kDirectoryFlags));
        struct stat st {};
        if (!fd) {
            // ENOENT after mkdirat or EEXIST means the name vanished between the two calls, so the
            // pass starts again.
            if (errno == ENOENT) {
                continue;
            }
            // ELOOP (a link) and ENOTDIR (not a directory) mean a planted object; its status is
            // taken without following so HandlePlanted can describe and remove it.
            if (errno != ELOOP && errno != ENOTDIR) {
                return Fail(errno, why, "cannot open " + shown + ": " + std::strerror(errno));
            }
            if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
        } else if (fstat(fd.get(), &st) != 0) {
            return Fail(errno, why, "cannot look at " + shown + ": " + std::strerror(errno));
        } else if (made && st.st_uid == geteuid() && S_ISDIR(st.st_mode)) {
            if ((st.st_mode & 07777) != mode && fchmod(fd.get(), mode) != 0) {
                return Fail(errno, why, "cannot set up " + shown + ": " + std::strerror(errno));
            }
            return fd;
        } else if (shared::IsOwnDirectory(st)) {
            return fd;
        }
        fd.reset();
        // HandlePlanted returns 0 once the object is removed, and the next pass makes the
        // directory. On a refusal, *why holds HandlePlanted's sentence and errno is EPERM.
        if (const int error = shared::HandlePlanted(parent, name, st, planted, false, shown, why); error != 0) {
            errno = EPERM;
            return qlib::UniqueFd();
        }
    }
    return Fail(EAGAIN, why, shown + " kept changing while it was made");
}

}  // namespace

namespace shared {

qlib::UniqueFd MakeDirectoryIn(int dirFd, std::string_view shownDir, std::string_view name, mode_t mode,
                               Planted planted, std::string *why) {
    // Components returns nothing for an empty or absolute path or one holding "." or "..", and
    // such a path is refused with EINVAL.
    const std::vector<std::string> parts = Components(name);
    if (parts.empty()) {
        return Fail(EINVAL, why, "\"" + std::string(name) + "\" is no name under " + std::string(shownDir));
    }
    // The caller's descriptor is duplicated so that `current` can own and close each step's
    // descriptor without ever closing dirFd.
    qlib::UniqueFd current(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        return Fail(errno, why, "cannot use the directory " + std::string(shownDir));
    }
    std::string shown(shownDir);
    for (const std::string &part : parts) {
        // With shownDir "/tmp" and name "space/lock" this gives "/tmp/space", then
        // "/tmp/space/lock"; with an empty shownDir it gives "space", then "space/lock".
        shown = Shown(shown, part);
        // Group and other write bits are cleared, so 0775 becomes 0755 and a directory made here
        // passes IsOwnDirectory on later calls.
        qlib::UniqueFd next = TakeOrMake(current.get(), part, mode & ~kWritableByOthers, planted, shown, why);
        if (!next) {
            return next;
        }
        // Moving closes the previous component's descriptor; only the last directory's is
        // returned.
        current = std::move(next);
    }
    return current;
}

}  // namespace shared

qlib::UniqueFd MakeSharedDirectoryAt(int dirFd, std::string_view name, mode_t mode, Planted planted,
                                     std::string *why) {
    // With no directory name, sentences show paths relative to dirFd.
    return shared::MakeDirectoryIn(dirFd, "", name, mode, planted, why);
}

qlib::UniqueFd MakeSharedDirectory(std::string_view dir, std::string_view name, mode_t mode, Planted planted,
                                   std::string *why) {
    // Only the components below it are checked.
    const qlib::UniqueFd dirFd(open(Resolve(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return Fail(errno, why, "cannot open the directory " + std::string(dir) + ": " + std::strerror(errno));
    }
    return shared::MakeDirectoryIn(dirFd.get(), dir, name, mode, planted, why);
}

bool IsSharedDirectory(const struct stat &st) {
    // Example: /tmp at 01777 is shared through its sticky bit; a 0755 directory of root is not
    // shared when the program runs as root.
    return (st.st_mode & (S_ISVTX | shared::kWritableByOthers)) != 0 || st.st_uid != geteuid();
}

bool OnlyOwnerCanChange(const struct stat &st) {
    const bool writableByOthers = (st.st_mode & shared::kWritableByOthers) != 0;
    // A file counts only when it is regular, has one link, is owned by this user or root, and has
    // no group or other write bits.
    return shared::IsOwnDirectory(st) || (shared::IsOwnFile(st, false) && !writableByOthers);
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool InSharedDirectory(const std::string &path) {
    const size_t slash = path.rfind('/');
    // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    // stat follows links, so the directory judged is the one a link leads to; a directory that
    // cannot be looked at counts as shared.
    return stat(dir.c_str(), &st) != 0 || IsSharedDirectory(st);
}

}  // namespace platform
