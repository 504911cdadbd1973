// Opens a file that the library reads line by line. Only a regular file is
// taken: a device ("/dev/zero" never ends) or a FIFO (it blocks until some
// writer comes) is no configuration file. The file is opened without
// blocking, so that a FIFO is refused at once instead of hanging the open.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/raii.h"

namespace qlib {

// mode: "r" or "r+". Refused: a directory (EISDIR) and every other kind of
// file but a regular one (EINVAL); errno tells why otherwise.
inline UniqueFile OpenRegularFile(const std::string &path, const char *mode) {
    const bool update = std::strcmp(mode, "r+") == 0;
    UniqueFd fd(open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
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
