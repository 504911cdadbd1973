/*
 * Drops every line whose text, without its newline, equals a given string, and writes the rest
 * through a line-file rewrite that is committed only when a line was dropped.
 */
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Removes every line whose text is exactly szLine. Returns how many.
int QLIBCFileRemoveLine(const char *szFile, const char *szLine) {
    if (szFile == nullptr || szLine == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    // Failing to open returns -1 without raising, so the error record keeps whatever it held
    // before.
    const qlib::UniqueFile in = qlib::OpenLineFile(path, "r");
    if (in == nullptr) {
        return -1;
    }
    qlib::LineFileRewrite rewrite(in.get());
    if (const int error = rewrite.Begin(path); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    const std::string_view unwanted(szLine);
    int removed = 0;
    while (rewrite.Next()) {
        // Only the line ending is ignored: "a" matches both "a\n" and a last line "a" with no
        // newline, but not "a ".
        if (qlib::WithoutNewline(rewrite.line()) == unwanted) {
            ++removed;
        } else {
            rewrite.Write(rewrite.line());
        }
    }
    if (rewrite.ReadFailed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    // With no match the rewrite is never committed, so the file is left as it was.
    if (removed == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (const int error = rewrite.Commit(); error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    return removed;
}
