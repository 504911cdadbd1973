// Reads a stream line by line with a growing buffer. Each line keeps its
// newline (the last one may lack it). A line is bounded: one longer than
// kLineMax bytes ends the reading as a read error, so that a file of one
// endless line cannot take all memory.
//
// The stream is read in blocks and each line is cut out of the block with
// memchr, so a line costs a search and one copy rather than a call per byte.
// The reader reads ahead: the stream is the reader's alone from the first
// Next() on.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qlib {

class LineReader {
public:
    static constexpr size_t kLineMax = size_t{1} << 20;

    explicit LineReader(FILE *fp) : fp_(fp) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(buf_); }

    // The next line, or false at the end of the file, on a read error or on
    // a line past the bound.
    bool Next() {
        len_ = 0;
        if (too_long_) {
            return false;
        }
        while (next_ < end_ || Fill()) {
            const char *start = block_.get() + next_;
            const size_t available = end_ - next_;
            const void *newline = std::memchr(start, '\n', available);
            const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const char *>(newline) - start) + 1
                                                   : available;
            if (!Reserve(len_ + take)) {
                too_long_ = true;
                len_ = 0;
                return false;
            }
            std::memcpy(buf_ + len_, start, take);
            len_ += take;
            next_ += take;
            if (newline != nullptr) {
                break;
            }
        }
        if (buf_ != nullptr) {
            buf_[len_] = '\0';
        }
        return len_ > 0;
    }
    // The current line as a NUL-terminated, modifiable buffer.
    char *data() { return buf_; }
    size_t size() const { return len_; }
    std::string_view view() const { return {buf_, len_}; }
    bool EndsWithNewline() const { return len_ > 0 && buf_[len_ - 1] == '\n'; }
    // After Next() returned false: did reading stop on an error (or on a
    // line past the bound)?
    bool Failed() const { return too_long_ || std::ferror(fp_) != 0; }
    // After Failed(): why, in words for a log line. A line past the bound
    // sets no errno, so it is named instead of the system's "Success".
    std::string FailureText() const {
        return too_long_ ? "a line is longer than " + std::to_string(kLineMax) + " bytes" : std::strerror(errno);
    }

private:
    static constexpr size_t kBlockSize = size_t{64} << 10;

    // The next block of the stream; false at its end or on an error.
    bool Fill() {
        if (!block_) {
            block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
        }
        next_ = 0;
        end_ = std::fread(block_.get(), 1, kBlockSize, fp_);
        return end_ > 0;
    }

    // Room for `bytes` plus the terminator, within the bound.
    bool Reserve(size_t bytes) {
        if (bytes > kLineMax) {
            return false;
        }
        if (bytes + 1 <= cap_) {
            return true;
        }
        size_t cap = cap_ == 0 ? 128 : cap_ * 2;
        while (cap < bytes + 1) {
            cap *= 2;
        }
        char *grown = static_cast<char *>(std::realloc(buf_, cap));
        if (grown == nullptr) {
            return false;
        }
        buf_ = grown;
        cap_ = cap;
        return true;
    }

    FILE *fp_;
    std::unique_ptr<char[]> block_;
    size_t next_ = 0;
    size_t end_ = 0;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t len_ = 0;
    bool too_long_ = false;
};

}  // namespace qlib
