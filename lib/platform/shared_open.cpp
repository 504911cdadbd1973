// Opens a file in a shared place (platform/shared.h).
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

// Only the access mode is taken from the caller's flags; O_CREAT and O_TRUNC are handled by Opener
// itself.
constexpr int kAccessFlags = O_ACCMODE;
// O_NONBLOCK keeps an open of a FIFO or device that took the name after fstatat from hanging, and
// Take clears it once the file is known to be regular. O_NOCTTY keeps a terminal from becoming the
// controlling one.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// A file is made private and gets its mode once it is known to be the one made.
constexpr mode_t kMadeMode = 0600;

// Opens the directories of `parts` but the last, from dirFd, each without
// following a link and each a trusted one.
qlib::UniqueFd OpenDirectories(int dirFd, const std::vector<std::string> &parts, std::string_view shownDir,
                               std::string *why) {
    qlib::UniqueFd current(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        return Fail(errno, why, std::string("cannot use the directory ") + std::string(shownDir));
    }
    std::string shown(shownDir);
    // Every part but the last is opened; for a single-part name the loop does not run and the
    // duplicate of dirFd is the parent.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        shown = shared::Shown(shown, parts[i]);
        qlib::UniqueFd next(openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags));
        struct stat st {};
        if (!next) {
            const int error = errno;
            if (error == ENOENT) {
                return Fail(ENOENT, why, shown + " does not exist");
            }
            // Nothing is removed here: a planted component on the way is refused with EPERM
            // whatever how.planted says.
            if ((error == ELOOP || error == ENOTDIR) &&
                fstatat(current.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                return Fail(EPERM, why, shown + " is " + shared::Describe(st) + ", not a directory of its own: not used");
            }
            return Fail(error, why, "cannot open " + shown + ": " + std::strerror(error));
        }
        if (fstat(next.get(), &st) != 0) {
            return Fail(errno, why, "cannot look at " + shown);
        }
        if (!shared::IsOwnDirectory(st)) {
            return Fail(EPERM, why, shown + " is " + shared::Describe(st) + ", not a directory of its own: not used");
        }
        current = std::move(next);
    }
    return current;
}

// name_ and how_ are references, so an Opener must not outlive the arguments it was built from;
// OpenIn uses it only as a temporary.
class Opener {
public:
    Opener(int dirFd, const std::string &name, const SharedOpen &how, std::string shown, std::string *why)
        : dir_(dirFd), name_(name), how_(how), shown_(std::move(shown)), why_(why) {}

    qlib::UniqueFd Open() {
        const bool create = (how_.flags & O_CREAT) != 0;
        // Each pass decides from fstatat without following: a missing name is created, an object
        // that is not the program's own is handled as planted, and an own file is opened and
        // checked against what was seen.
        for (int attempt = 0; attempt < shared::kAttempts; ++attempt) {
            struct stat st {};
            if (fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    return Fail(errno, why_, "cannot look at " + shown_ + ": " + std::strerror(errno));
                }
                if (!create) {
                    return Fail(ENOENT, why_, shown_ + " does not exist");
                }
                // O_EXCL with O_NOFOLLOW fails with EEXIST even on a dangling link, so a link
                // cannot redirect the creation to another file.
                qlib::UniqueFd fd(openat(dir_, name_.c_str(), Access() | O_CREAT | O_EXCL | kOpenFlags, kMadeMode));
                if (!fd && errno == EEXIST) {
                    continue;  // something came meanwhile: looked at again
                }
                return Take(std::move(fd), nullptr);
            }
            if (!shared::IsOwnFile(st, AnyOwner())) {
                if (const int error = shared::HandlePlanted(dir_, name_, st, how_.planted, AnyOwner(), shown_, why_);
                    error != 0) {
                    errno = error;
                    return qlib::UniqueFd();
                }
                // After a removal the next pass sees ENOENT and either creates the file or fails
                // with ENOENT.
                continue;
            }
            qlib::UniqueFd fd(openat(dir_, name_.c_str(), Access() | kOpenFlags));
            if (!fd && (errno == ENOENT || errno == ELOOP)) {
                continue;  // removed or replaced since it was looked at
            }
            qlib::UniqueFd taken = Take(std::move(fd), &st);
            // EAGAIN from Take means another file took the name, so the pass starts again; any
            // other failure is returned.
            if (taken || errno != EAGAIN) {
                return taken;
            }
        }
        return Fail(EAGAIN, why_, shown_ + " kept changing while it was opened");
    }

private:
    int Access() const { return how_.flags & kAccessFlags; }
    // anyOwner is ignored unless the file is opened read-only, so O_RDWR with anyOwner still needs
    // the program's own file.
    bool AnyOwner() const { return how_.anyOwner && Access() == O_RDONLY; }

    // Checks the open descriptor (the file made when `seen` is null, else
    // the file looked at as `seen`) and sets it up. EAGAIN when another file
    // took the name in between.
    qlib::UniqueFd Take(qlib::UniqueFd fd, const struct stat *seen) {
        if (!fd) {
            return Fail(errno, why_, "cannot open " + shown_ + ": " + std::strerror(errno));
        }
        struct stat st {};
        if (fstat(fd.get(), &st) != 0) {
            return Fail(errno, why_, "cannot look at " + shown_ + ": " + std::strerror(errno));
        }
        // For a made file `seen` is null and only IsOwnFile applies; a FIFO or device opened
        // through a race fails S_ISREG here.
        if ((seen != nullptr && !SameFile(st, *seen)) || !shared::IsOwnFile(st, AnyOwner())) {
            errno = EAGAIN;
            return qlib::UniqueFd();
        }
        // Clearing O_NONBLOCK returns the blocking descriptor that OpenShared promises.
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return Fail(errno, why_, "cannot set up " + shown_ + ": " + std::strerror(errno));
        }
        if (const int error = SetUp(fd.get(), st, seen == nullptr); error != 0) {
            return Fail(error, why_, "cannot set up " + shown_ + ": " + std::strerror(error));
        }
        return fd;
    }

    // The mode (and, for a file made, the group) on the descriptor; the
    // content emptied when asked.
    int SetUp(int fd, const struct stat &st, bool made) const {
        const bool writing = Access() != O_RDONLY;
        // A new file can take its group from its directory, so fchown sets the effective group.
        if (made && st.st_gid != getegid() && fchown(fd, geteuid(), getegid()) != 0) {
            return errno;
        }
        // Example: mode 0644 on a made file differs from 0600, so fchmod gives 0644. An existing
        // file opened read-only keeps its mode.
        if ((made || writing) && (st.st_mode & 07777) != how_.mode && fchmod(fd, how_.mode) != 0) {
            return errno;
        }
        // O_TRUNC is never passed to openat, so a file is emptied only after it has been proven
        // the program's own; a made file is already empty.
        if (writing && !made && (how_.flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
            return errno;
        }
        return 0;
    }

    int dir_;
    const std::string &name_;
    const SharedOpen &how_;
    std::string shown_;
    std::string *why_;
};

}  // namespace

namespace shared {

// OpenSharedAt with the directory's name for sentences.
qlib::UniqueFd OpenIn(int dirFd, std::string_view shownDir, std::string_view name, const SharedOpen &how,
                      std::string *why) {
    const std::vector<std::string> parts = Components(name);
    if (parts.empty()) {
        return Fail(EINVAL, why, "\"" + std::string(name) + "\" is no name under " + std::string(shownDir));
    }
    const qlib::UniqueFd parent = OpenDirectories(dirFd, parts, shownDir, why);
    if (!parent) {
        return qlib::UniqueFd();
    }
    std::string shown(shownDir);
    for (const std::string &part : parts) {
        shown = Shown(shown, part);
    }
    // parent is closed when OpenIn returns, after Open has finished with it; the returned
    // descriptor does not depend on it.
    return Opener(parent.get(), parts.back(), how, shown, why).Open();
}

}  // namespace shared

qlib::UniqueFd OpenSharedAt(int dirFd, std::string_view name, const SharedOpen &how, std::string *why) {
    return shared::OpenIn(dirFd, "", name, how, why);
}

qlib::UniqueFd OpenShared(std::string_view dir, std::string_view name, const SharedOpen &how, std::string *why) {
    const qlib::UniqueFd dirFd(open(Resolve(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return shared::Fail(errno, why, "cannot open the directory " + std::string(dir) + ": " + std::strerror(errno));
    }
    return shared::OpenIn(dirFd.get(), dir, name, how, why);
}

}  // namespace platform
