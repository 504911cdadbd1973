// Moving bytes between descriptors: every byte written, a write cut short or
// interrupted by a signal resumed. The one place for these loops, so that a
// copy made in-process (instead of by a shell) is written once.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace qlib {

// Hands `text` to `writeSome` (a callable taking the bytes left and how many
// were written before them, returning what write(2) returns) until all of it
// is written; false (errno set) on a failed write.
template <typename WriteSome>
bool WriteEvery(std::string_view text, WriteSome &&writeSome) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = writeSome(text.substr(done), done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Writes all of `text` to `fd`; false (errno set) on a failed write.
inline bool WriteAll(int fd, std::string_view text) {
    return WriteEvery(text, [fd](std::string_view left, size_t) { return write(fd, left.data(), left.size()); });
}

// Writes all of `text` to `fd` at `offset` (the descriptor's position stays
// where it was); false (errno set) on a failed write.
inline bool WriteAllAt(int fd, std::string_view text, off_t offset) {
    return WriteEvery(text, [fd, offset](std::string_view left, size_t done) {
        return pwrite(fd, left.data(), left.size(), offset + static_cast<off_t>(done));
    });
}

// Reads `fd` to its end chunk by chunk, giving each chunk to `sink` (a
// callable taking a std::string_view and returning false to stop). False on a
// read error or when the sink stopped.
template <typename Sink>
bool ReadEach(int fd, Sink &&sink) {
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!sink(std::string_view(chunk, static_cast<size_t>(n)))) {
            return false;
        }
    }
}

// Copies what `src` holds from its position to its end onto `dst`.
inline bool CopyData(int src, int dst) {
    return ReadEach(src, [dst](std::string_view chunk) { return WriteAll(dst, chunk); });
}

}  // namespace qlib
