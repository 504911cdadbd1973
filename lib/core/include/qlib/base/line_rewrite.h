// The line-file operations' shared steps: opening, finding the wanted line,
// creating a missing file, and the line-by-line crash-safe rewrite.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"

namespace qlib {

// Opens a line file (a real path) with the fopen `mode` ("r" or "r+").
// Directories are refused with errno EISDIR, devices and FIFOs with EINVAL.
UniqueFile OpenLineFile(const std::string &path, const char *mode);

// Creates the file `path`, which must not exist yet, holding `text`, synced to
// disk. Returns 0, QLIB_ERR_OPEN or QLIB_ERR_WRITE.
int CreateLineFile(const std::string &path, std::string_view text);

struct FoundLine {
    long number = -1;  // 0-based
    std::string text;  // with its newline, if it has one
};

// Reads `in` from its current position for the line that matches `pattern`
// under `flags` (QLIBCFileLineMatch): the first, or the last with
// QLIB_LINE_LAST. Returns 0, QLIB_ERR_NOT_FOUND or QLIB_ERR_READ.
int FindLine(FILE *in, const char *pattern, int flags, FoundLine *found);

// The line without its trailing newline.
inline std::string_view WithoutNewline(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

// Copies a line file into its crash-safe rewrite, one line at a time: the
// caller writes for each line what takes its place. Write failures surface in
// Commit(); an uncommitted rewrite leaves the target untouched.
class LineFileRewrite {
public:
    explicit LineFileRewrite(FILE *in) : reader_(in) {}

    // Prepares the rewrite of `path`: QLIB_ERR_STAT or QLIB_ERR_OPEN on failure.
    int Begin(const std::string &path) { return rewrite_.Begin(path); }

    // Moves to the next line of the old file; false at its end or on a read error.
    bool Next() {
        if (!reader_.Next()) {
            return false;
        }
        ++number_;
        ended_with_newline_ = reader_.EndsWithNewline();
        return true;
    }
    std::string_view line() const { return reader_.view(); }
    // 0-based number of the current line.
    long number() const { return number_; }
    // Whether the old file so far ends with a newline (true while empty).
    bool EndedWithNewline() const { return ended_with_newline_; }
    bool ReadFailed() const { return reader_.Failed(); }

    void Write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), rewrite_.out()); }
    void WriteLine(std::string_view text) {
        Write(text);
        Write("\n");
    }
    // Writes a newline first when the old file's last line lacks one, so
    // that text added at the end starts a line of its own.
    void WriteLineAtEnd(std::string_view text) {
        if (!ended_with_newline_) {
            Write("\n");
        }
        WriteLine(text);
    }

    // Puts the new file in place. Returns 0, QLIB_ERR_READ, QLIB_ERR_WRITE or
    // QLIB_ERR_RENAME.
    int Commit() {
        if (ReadFailed()) {
            return QLIB_ERR_READ;
        }
        if (std::ferror(rewrite_.out()) != 0) {
            return QLIB_ERR_WRITE;
        }
        return rewrite_.Commit();
    }

private:
    LineReader reader_;
    FileRewrite rewrite_;
    long number_ = -1;
    bool ended_with_newline_ = true;
};

// Rewrites the line file `path` (a real path) line by line: convert(line,
// rewrite) writes what takes the line's place and says whether the line
// changed. The file is replaced only when a line changed. Returns 0, or -1
// with errno set.
template <typename Convert>
int RewriteLines(const std::string &path, Convert convert) {
    const UniqueFile in = OpenLineFile(path, "r");
    if (!in) {
        return -1;
    }
    LineFileRewrite rewrite(in.get());
    if (rewrite.Begin(path) != 0) {
        return -1;
    }
    bool changed = false;
    while (rewrite.Next()) {
        changed = convert(rewrite.line(), rewrite) || changed;
    }
    if (!changed) {
        return rewrite.ReadFailed() ? -1 : 0;
    }
    return rewrite.Commit() == 0 ? 0 : -1;
}

}  // namespace qlib
