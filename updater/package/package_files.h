// Reading the files of an update package without being led elsewhere: the
// update directory lies on a shared volume, so every name in it is opened
// beneath the directory's descriptor, never through a symbolic link, and
// only a regular file is read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qlib/base/raii.h"

namespace package {

class Sha256;

// Opens the directory `relative` ("packages", "a/b") beneath `dirFd`; no
// component may be a link. Empty when it cannot (errno tells why).
qlib::UniqueFd OpenDirBeneath(int dirFd, std::string_view relative);

// Opens the regular file `relative` beneath `dirFd` for reading; no component
// may be a link, and a FIFO or device is refused without blocking. Empty
// when it cannot; `pReason` then says why in words ("is missing", "is a
// symbolic link", "is not a regular file").
qlib::UniqueFd OpenFileBeneath(int dirFd, std::string_view relative, std::string *pReason);

// Visits an entry of a tree: its name relative to the tree's top, with the
// prefix the walk was given ("packages/a/b.spk"), and its status (not
// following a link); false stops the walk.
using TreeVisit = std::function<bool(const std::string &relative, const struct stat &st)>;

// Visits every entry below the directory `dirFd`, a directory before its
// entries, never through a link. False when `visit` stopped the walk
// (`pReason` left empty) or something could not be read (`pReason` names it:
// "packages/a cannot be read").
bool WalkTree(int dirFd, const std::string &prefix, const TreeVisit &visit, std::string *pReason);

// Receives the bytes read, chunk by chunk; false stops the reading.
using ByteSink = std::function<bool(std::string_view chunk)>;

// The sink that writes every chunk to `fd`.
ByteSink WriteTo(int fd);

// The sink that adds every chunk to `hash`.
ByteSink HashInto(Sha256 &hash);

// Reads `fd` to its end, feeding every chunk to `hash` and then to `sink`
// (if any). False on a read error or when the sink refused.
bool ReadHashed(int fd, Sha256 &hash, const ByteSink &sink);

// The bytes of a file read whole, in memory mapped for them with its pages
// made at once (not one page fault per page while megabytes of image are
// read) and filled by the reads alone.
// Unmaps the memory of FileBytes.
struct Unmap {
    size_t length = 0;
    void operator()(char *bytes) const;
};

class FileBytes {
public:
    std::string_view View() const { return {data_.get(), size_}; }

private:
    friend std::optional<FileBytes> ReadWhole(int fd, size_t limit, const ByteSink &each);

    // Makes room for `capacity` bytes, keeping those read; false (errno
    // set) when there is no memory for them.
    bool Grow(size_t capacity);

    std::unique_ptr<char, Unmap> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Reads the whole of `fd` when it holds at most `limit` bytes (errno EFBIG
// when it holds more), handing each chunk to `each` (if any) as soon as it is
// read, while it is still in the processor's cache.
std::optional<FileBytes> ReadWhole(int fd, size_t limit, const ByteSink &each = ByteSink());

// Reads the whole of `fd` when it holds at most `limit` bytes.
std::optional<std::string> ReadAtMost(int fd, size_t limit);

}  // namespace package
