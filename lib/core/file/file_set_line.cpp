#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

// Rewrites the file with line number `number` replaced by `new_line`, or
// dropped when `new_line` is NULL.
int ReplaceLine(const std::string &path, FILE *in, long number, const char *new_line) {
    qlib::LineFileRewrite rewrite(in);
    if (const int error = rewrite.Begin(path); error != 0) {
        return error;
    }
    while (rewrite.Next()) {
        if (rewrite.number() != number) {
            rewrite.Write(rewrite.line());
        } else if (new_line != nullptr) {
            rewrite.WriteLine(new_line);
        }
    }
    return rewrite.Commit();
}

std::string Contents(const char *line) { return line == nullptr ? std::string() : std::string(line) + "\n"; }

}  // namespace

// Replaces the line that matches szPattern (the first, or the last with 0x1)
// by szNewLine; a NULL szNewLine deletes it. A missing file is created
// holding szNewLine.
int QLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szNewLine, int flags) {
    if (szFile == nullptr || szPattern == nullptr || flags < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    const qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (in == nullptr) {
        const int error = errno == ENOENT ? qlib::CreateLineFile(path, Contents(szNewLine)) : QLIB_ERR_OPEN;
        if (error != 0) {
            QLIB_RAISE(error);
            return -1;
        }
        return 1;
    }
    qlib::FoundLine found;
    int error = qlib::FindLine(in.get(), szPattern, flags, &found);
    if (error == QLIB_ERR_NOT_FOUND) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (error == 0) {
        std::rewind(in.get());
        error = ReplaceLine(path, in.get(), found.number, szNewLine);
    }
    if (error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return 1;
}
