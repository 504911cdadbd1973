#include "updater/package/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "qlib/base/fd_io.h"
#include "updater/package/sha256.h"

namespace package {

namespace {

// The components of a relative name, "" for none.
std::vector<std::string> Components(std::string_view relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = std::min(relative.find('/', start), relative.size());
        parts.emplace_back(relative.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

qlib::UniqueFd OpenDirAt(int dirFd, const std::string &name) {
    return qlib::UniqueFd(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// What stands at `name` instead of a regular file, in words.
std::string WhyNotRegular(int dirFd, const std::string &name, int openError) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? "is missing" : "cannot be read";
    }
    if (S_ISLNK(st.st_mode)) {
        return "is a symbolic link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    return openError == EACCES ? "cannot be read: permission denied" : "cannot be read";
}

}  // namespace

qlib::UniqueFd OpenDirBeneath(int dirFd, std::string_view relative) {
    qlib::UniqueFd current;
    int at = dirFd;
    for (const std::string &part : Components(relative)) {
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return qlib::UniqueFd();
        }
        current = OpenDirAt(at, part);
        if (!current) {
            return current;
        }
        at = current.get();
    }
    return current;
}

qlib::UniqueFd OpenFileBeneath(int dirFd, std::string_view relative, std::string *pReason) {
    const size_t slash = relative.rfind('/');
    qlib::UniqueFd parent;
    int at = dirFd;
    if (slash != std::string_view::npos) {
        parent = OpenDirBeneath(dirFd, relative.substr(0, slash));
        if (!parent) {
            *pReason = errno == ENOENT ? "is missing" : "lies in a directory that is a link or cannot be read";
            return parent;
        }
        at = parent.get();
    }
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    qlib::UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *pReason = WhyNotRegular(at, name, errno);
        return qlib::UniqueFd();
    }
    return fd;
}

ByteSink WriteTo(int fd) {
    return [fd](std::string_view chunk) { return qlib::WriteAll(fd, chunk); };
}

bool ReadHashed(int fd, Sha256 &hash, const ByteSink &sink) {
    return qlib::ReadEach(fd, [&hash, &sink](std::string_view chunk) {
        hash.Update(chunk.data(), chunk.size());
        return !sink || sink(chunk);
    });
}

std::optional<std::string> ReadAtMost(int fd, size_t limit) {
    std::string bytes;
    const bool read = qlib::ReadEach(fd, [&bytes, limit](std::string_view chunk) {
        if (bytes.size() + chunk.size() > limit) {
            errno = EFBIG;
            return false;
        }
        bytes.append(chunk);
        return true;
    });
    return read ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
}

}  // namespace package
