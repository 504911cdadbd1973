/*
 * Opens package files beneath a directory descriptor one component at a time, never through a
 * link, and says in words why a name is not a readable regular file. WalkTree applies the same
 * rule to a whole tree, showing the visitor each entry's status before it descends into that
 * entry. Reading streams chunks through ByteSink callbacks: ReadHashed feeds a Sha256 and then an
 * optional sink. ReadWhole collects a file into anonymous mapped memory owned by FileBytes,
 * doubling the mapping as needed and handing on each chunk as it is read; ReadAtMost copies that
 * into a string.
 */
#include "updater/package/package_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qlib/base/fd_io.h"
#include "qlib/base/tree_change.h"
#include "updater/package/sha256.h"

namespace package {

namespace {

// What is read first from a file whose length is unknown.
constexpr size_t kFirstRead = 4096;
// The most one read takes: small enough for the chunk to stay in the cache
// until it has been hashed.
constexpr size_t kReadChunk = size_t{256} << 10;

// The components of a relative name, "" for none.
std::vector<std::string> Components(std::string_view relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The `<=` makes a trailing or empty piece a component of its own: "a/b" gives {"a","b"},
    // while "a/" gives {"a",""} and "" gives {""}. OpenDirBeneath then refuses these empty
    // components.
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
    // A regular file that could not be opened: EACCES is told apart as a permission problem.
    return openError == EACCES ? "cannot be read: permission denied" : "cannot be read";
}

}  // namespace

qlib::UniqueFd OpenDirBeneath(int dirFd, std::string_view relative) {
    qlib::UniqueFd current;
    int at = dirFd;
    for (const std::string &part : Components(relative)) {
        // Refusing "." and ".." keeps the walk below `dirFd`, and refusing empty components
        // rejects "", "a//b" and a trailing slash.
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return qlib::UniqueFd();
        }
        // The next directory is opened relative to the previous descriptor before the assignment
        // closes that descriptor.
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
    // O_NOFOLLOW makes a link in the last component fail, and O_NONBLOCK keeps opening a FIFO from
    // waiting for a writer; fstat then refuses anything that is not a regular file.
    qlib::UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *pReason = WhyNotRegular(at, name, errno);
        return qlib::UniqueFd();
    }
    return fd;
}

bool WalkTree(int dirFd, const std::string &prefix, const TreeVisit &visit, std::string *pReason) {
    std::vector<std::string> entries;
    if (!qlib::ReadDirectoryNames(dirFd, &entries)) {
        *pReason = prefix + " cannot be read";
        return false;
    }
    for (const std::string &name : entries) {
        const std::string relative = prefix + "/" + name;
        struct stat st {};
        // The status does not follow a link, so a link is shown to the visitor as a link, and
        // S_ISDIR below never descends through one.
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *pReason = relative + " cannot be read";
            return false;
        }
        if (!visit(relative, st)) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            continue;
        }
        // O_DIRECTORY and O_NOFOLLOW make the open fail if the directory was replaced by a link or
        // a file after fstatat.
        const qlib::UniqueFd sub = OpenDirAt(dirFd, name);
        if (!sub) {
            *pReason = relative + " cannot be read";
            return false;
        }
        if (!WalkTree(sub.get(), relative, visit, pReason)) {
            return false;
        }
    }
    return true;
}

ByteSink WriteTo(int fd) {
    return [fd](std::string_view chunk) { return qlib::WriteAll(fd, chunk); };
}

ByteSink HashInto(Sha256 &hash) {
    return [&hash](std::string_view chunk) {
        hash.Update(chunk.data(), chunk.size());
        return true;
    };
}

bool ReadHashed(int fd, Sha256 &hash, const ByteSink &sink) {
    const ByteSink hashing = HashInto(hash);
    return qlib::ReadEach(fd,
                          [&hashing, &sink](std::string_view chunk) { return hashing(chunk) && (!sink || sink(chunk)); });
}

void Unmap::operator()(char *bytes) const { munmap(bytes, length); }

bool FileBytes::Grow(size_t capacity) {
    // MAP_POPULATE makes the pages at once. The old mapping is copied up to `size_` and is
    // unmapped when `data_` is replaced, using the length that its Unmap recorded.
    void *mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (mapped == MAP_FAILED) {
        return false;
    }
    std::unique_ptr<char, Unmap> larger(static_cast<char *>(mapped), Unmap{capacity});
    if (size_ > 0) {
        std::memcpy(larger.get(), data_.get(), size_);
    }
    data_ = std::move(larger);
    capacity_ = capacity;
    return true;
}

std::optional<FileBytes> ReadWhole(int fd, size_t limit, const ByteSink &each) {
    // Sized from the file's length where it is known (one byte more, to see
    // the end in the same buffer); a file that grows while it is read is
    // still held to `limit`.
    struct stat st {};
    // An empty file, or one that reports no size, gives 0 here and starts at kFirstRead.
    const size_t expected = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (expected > limit) {
        errno = EFBIG;
        return std::nullopt;
    }
    FileBytes bytes;
    // A 10000-byte file gets 10001 bytes of room. After 10000 bytes a single byte of room is left,
    // and the read that returns 0 ends the loop without growing the mapping.
    if (!bytes.Grow(std::max<size_t>(expected + 1, kFirstRead))) {
        return std::nullopt;
    }
    for (;;) {
        if (bytes.size_ == bytes.capacity_) {
            if (bytes.capacity_ > limit) {
                errno = EFBIG;
                return std::nullopt;
            }
            // Growth stops at limit + 1, so one byte beyond the limit is enough to show that the
            // file is too long. With limit 5000, a full buffer of 4096 grows to 5001; if that
            // fills, 5001 > 5000 gives EFBIG.
            if (!bytes.Grow(std::min(bytes.capacity_ * 2, limit + 1))) {
                return std::nullopt;
            }
        }
        // Capping the room at kReadChunk bounds every chunk handed to `each` at 256 KiB.
        const size_t room = std::min(bytes.capacity_ - bytes.size_, kReadChunk);
        const ssize_t n = read(fd, bytes.data_.get() + bytes.size_, room);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        const std::string_view chunk(bytes.data_.get() + bytes.size_, static_cast<size_t>(n));
        bytes.size_ += chunk.size();
        // A chunk that takes the total past `limit` is not handed on; the growth check or the
        // final check then fails the read.
        if (bytes.size_ <= limit && each && !each(chunk)) {
            return std::nullopt;
        }
    }
    if (bytes.size_ > limit) {
        errno = EFBIG;
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> ReadAtMost(int fd, size_t limit) {
    const std::optional<FileBytes> bytes = ReadWhole(fd, limit);
    if (!bytes) {
        return std::nullopt;
    }
    // The bytes are copied into the string, and the mapping is freed with `bytes`.
    return std::string(bytes->View());
}

}  // namespace package
