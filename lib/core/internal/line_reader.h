// Reads a stream line by line with a growing buffer: lines have no length
// limit. Each line keeps its newline (the last one may lack it).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qlib {

class LineReader {
public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader() { std::free(buf_); }

    // The next line, or false at the end of the file or on a read error.
    bool Next() {
        len_ = getline(&buf_, &cap_, fp_);
        return len_ >= 0;
    }
    // The current line as a NUL-terminated, modifiable buffer.
    char *data() { return buf_; }
    size_t size() const { return static_cast<size_t>(len_); }
    std::string_view view() const { return {buf_, static_cast<size_t>(len_)}; }
    bool EndsWithNewline() const { return len_ > 0 && buf_[len_ - 1] == '\n'; }
    // After Next() returned false: did reading stop on an error?
    bool Failed() const { return std::ferror(fp_) != 0; }

private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = -1;
};

}  // namespace qlib
