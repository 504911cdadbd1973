// Opens a file that the library reads line by line. Only a regular file is
// taken: a device ("/dev/zero" never ends) or a FIFO (it blocks until some
// writer comes) is no configuration file. The file is opened without
// blocking, so that a FIFO is refused at once instead of hanging the open.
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

#include "internal/raii.h"
#include "platform/shared.h"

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

// mode: "r" or "r+". Refused: a directory (EISDIR) and every other kind of
// file but a regular one (EINVAL; EPERM for what is refused in a shared
// directory, see above); errno tells why otherwise.
inline UniqueFile OpenRegularFile(const std::string &path, const char *mode,
                                  SharedReader reader = SharedReader::kAnyOwner) {
    const bool update = std::strcmp(mode, "r+") == 0;
    UniqueFd fd;
    if (platform::InSharedDirectory(path)) {
        fd = OpenInSharedDirectory(path, update, reader);
    } else {
        fd.reset(open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    }
    if (!fd) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return nullptr;
    }
    UniqueFile fp(fdopen(fd.get(), mode));
    if (fp) {
        fd.release();
    }
    return fp;
}

}  // namespace qlib
