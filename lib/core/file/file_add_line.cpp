#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

// Whether the non-empty stream `file` lacks a newline at its end. Returns 0
// or QLIB_ERR_READ.
int LacksFinalNewline(FILE *file, bool *lacks) {
    *lacks = false;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return QLIB_ERR_READ;
    }
    if (std::ftell(file) <= 0) {
        return 0;
    }
    if (std::fseek(file, -1, SEEK_END) != 0) {
        return QLIB_ERR_READ;
    }
    const int last = std::fgetc(file);
    if (last == EOF) {
        return QLIB_ERR_READ;
    }
    *lacks = last != '\n';
    return 0;
}

// Appends the line at the end of the open file itself, then syncs and closes
// it. Returns 0, QLIB_ERR_READ or QLIB_ERR_WRITE.
int AppendInPlace(qlib::UniqueFile file, const char *line) {
    bool lacks_newline = false;
    if (const int error = LacksFinalNewline(file.get(), &lacks_newline); error != 0) {
        return error;
    }
    if (std::fseek(file.get(), 0, SEEK_END) != 0) {
        return QLIB_ERR_WRITE;
    }
    if ((lacks_newline && std::fputc('\n', file.get()) == EOF) || std::fputs(line, file.get()) == EOF ||
        std::fputc('\n', file.get()) == EOF || std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0 ||
        std::fclose(file.release()) != 0) {
        return QLIB_ERR_WRITE;
    }
    return 0;
}

// Rewrites the file with the line placed before line number `before`, or at
// the end when the file has no such line.
int InsertLine(const std::string &path, FILE *in, long before, const char *line) {
    qlib::LineFileRewrite rewrite(in);
    if (const int error = rewrite.Begin(path); error != 0) {
        return error;
    }
    bool inserted = false;
    while (rewrite.Next()) {
        if (rewrite.number() == before) {
            rewrite.WriteLine(line);
            inserted = true;
        }
        rewrite.Write(rewrite.line());
    }
    if (!inserted) {
        rewrite.WriteLineAtEnd(line);
    }
    return rewrite.Commit();
}

// The number of the line before which the new line goes: at the matching line,
// or after it with QLIB_LINE_AFTER. Returns 0, QLIB_ERR_NOT_FOUND or
// QLIB_ERR_READ; the stream is rewound.
int FindInsertionPoint(FILE *in, const char *pattern, int flags, long *before) {
    qlib::FoundLine found;
    if (const int error = qlib::FindLine(in, pattern, flags, &found); error != 0) {
        return error;
    }
    *before = found.number + ((flags & QLIB_LINE_AFTER) != 0 ? 1 : 0);
    std::rewind(in);
    return 0;
}

}  // namespace

// Adds szLine to szFile: before (or with 0x200 after) the line that matches
// szPattern; without a pattern at the start (or with 0x200 at the end). A
// missing file is created holding just the line.
int QLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags) {
    if (szFile == nullptr || szLine == nullptr || flags < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile file = qlib::OpenLineFile(path, "r+");
    if (file == nullptr) {
        // Only a file that is not there is created: never truncate one that
        // merely could not be opened.
        const int error = errno == ENOENT ? qlib::CreateLineFile(path, std::string(szLine) + "\n") : QLIB_ERR_OPEN;
        if (error != 0) {
            QLIB_RAISE(error);
            return -1;
        }
        return 1;
    }
    int error = 0;
    if (szPattern == nullptr && (flags & QLIB_LINE_AFTER) != 0) {
        error = AppendInPlace(std::move(file), szLine);
    } else {
        long before = 0;
        if (szPattern != nullptr) {
            error = FindInsertionPoint(file.get(), szPattern, flags, &before);
        }
        if (error == 0) {
            error = InsertLine(path, file.get(), before, szLine);
        }
    }
    if (error == QLIB_ERR_NOT_FOUND) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return 1;
}
