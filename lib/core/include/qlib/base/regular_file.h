// The one open of a configuration file, for the library's readers and for
// every step that reads one (a whole file, a stream, a descriptor). Only a
// regular file is taken: a device ("/dev/zero" never ends) or a FIFO (it
// blocks until some writer comes) is no configuration file. The file is
// opened without blocking, so that a FIFO is refused at once instead of
// hanging the open.
//
// In a shared directory (platform/shared.h: "/tmp", a volume's root) the
// file is opened through the shared-place open: never through a link, and
// only a regular file with one link, so that a name planted there cannot
// make the library read another file's bytes.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/shared.h"
#include "qlib/base/held_files.h"
#include "qlib/base/raii.h"

namespace qlib {

// Whose file a reader takes in a shared directory.
enum class SharedReader {
    kAnyOwner,  // any user's: its bytes are that user's own
    kOwnOnly,   // only this program's user's (a rewrite carries them into its file)
};

// Opens `path` (a real path) in a shared directory; nullptr with errno set:
// EISDIR for a directory, EPERM for another planted object (a link, a FIFO,
// a device, a file with several links or, with kOwnOnly, another user's file).
inline UniqueFd OpenInSharedDirectory(const std::string &path, bool update, SharedReader reader) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) {
        return UniqueFd();
    }
    platform::SharedOpen how;
    how.flags = update ? O_RDWR : O_RDONLY;
    how.anyOwner = reader == SharedReader::kAnyOwner;
    return platform::OpenSharedAt(dirFd.get(), path.substr(slash + 1), how, nullptr);
}

// Whether a checked open takes a symbolic link at the name.
enum class Links {
    kFollow,  // the file the link names (a link the caller expects)
    kRefuse,  // ELOOP: a file that must never be reached through a link
};

// The one checked open of a configuration file: `path` (a real path) opened
// read-only or, with `update`, for reading and writing, without blocking (a
// FIFO never hangs the open), then looked at on its descriptor. Refused, with
// errno: a directory (EISDIR), every other kind of file but a regular one
// (EINVAL), a link with Links::kRefuse (ELOOP) and, in a shared directory,
// what the shared-place open refuses (EPERM, see above); errno tells why
// otherwise. The descriptor it returns blocks again as any other.
inline UniqueFd OpenRegularFd(const std::string &path, bool update, SharedReader reader = SharedReader::kAnyOwner,
                              Links links = Links::kFollow) {
    // A file whose rewrite is held back (held_files.h) is read from the held
    // content; one opened for writing in place gets it on the disk first.
    if (held::Content(path) != nullptr) {
        if (!update) {
            return held::OpenContent(path);
        }
        if (held::Flush(path) != 0) {
            errno = EIO;
            return UniqueFd();
        }
    }
    UniqueFd fd;
    if (platform::InSharedDirectory(path)) {
        fd = OpenInSharedDirectory(path, update, reader);
    } else {
        const int noFollow = links == Links::kRefuse ? O_NOFOLLOW : 0;
        fd.reset(open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | noFollow));
    }
    if (!fd) {
        return UniqueFd();
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return UniqueFd();
    }
    return fd;
}

// The same open as a stream; mode: "r" or "r+".
inline UniqueFile OpenRegularFile(const std::string &path, const char *mode,
                                  SharedReader reader = SharedReader::kAnyOwner, Links links = Links::kFollow) {
    UniqueFd fd = OpenRegularFd(path, std::strcmp(mode, "r+") == 0, reader, links);
    if (!fd) {
        return nullptr;
    }
    UniqueFile fp(fdopen(fd.get(), mode));
    if (fp) {
        fd.release();
    }
    return fp;
}

// Why a checked open failed, in words that follow the path in a log line:
// the refusals by what the path is ("is a directory", "is not a regular
// file", "is a symbolic link"), otherwise "cannot be opened (<the system's
// text of the error>)".
inline std::string OpenFailureText(int err) {
    switch (err) {
        case EISDIR:
            return "is a directory";
        case EINVAL:
            return "is not a regular file";
        case ELOOP:
            return "is a symbolic link";
        default:
            return std::string("cannot be opened (") + std::strerror(err) + ")";
    }
}

}  // namespace qlib
