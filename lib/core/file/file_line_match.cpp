#include <cstdlib>
#include <string_view>

#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/unicode.h"

namespace {

enum class Upper { kDone, kUnconvertible, kNoMemory };

// Upper-cases UTF-8 text into a new block.
Upper UpperCase(const char *text, qlib::MallocPtr<char> *out) {
    const int length = QLIBCUnicodeUTF8StrUpper(text, nullptr, 0);
    if (length < 0) {
        return Upper::kUnconvertible;
    }
    out->reset(static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1)));
    if (*out == nullptr) {
        return Upper::kNoMemory;
    }
    if (QLIBCUnicodeUTF8StrUpper(text, out->get(), length + 1) != length) {
        return Upper::kUnconvertible;
    }
    return Upper::kDone;
}

Upper UpperCaseBoth(const char *line, const char *pattern, qlib::MallocPtr<char> *upper_line,
                    qlib::MallocPtr<char> *upper_pattern) {
    const Upper first = UpperCase(line, upper_line);
    return first == Upper::kDone ? UpperCase(pattern, upper_pattern) : first;
}

bool Matches(std::string_view line, std::string_view pattern, int flags) {
    if ((flags & QLIB_LINE_PREFIX) != 0) {
        return line.starts_with(pattern);
    }
    if ((flags & QLIB_LINE_SUFFIX) != 0) {
        // The end of the line is its first newline, or the end of the text.
        return line.substr(0, line.find('\n')).ends_with(pattern);
    }
    return line.find(pattern) != std::string_view::npos;
}

bool IsComment(const char *line) { return line[0] == '#' || line[0] == ';'; }

}  // namespace

// 1 when szLine matches szPattern under flags: at its start (0x2), at its end
// (0x4) or anywhere, ignoring case with 0x400. Comment lines never match.
int QLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags) {
    if (szLine == nullptr || szPattern == nullptr || flags < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    if (IsComment(szLine)) {
        return 0;
    }
    if ((flags & QLIB_LINE_NOCASE) == 0) {
        return Matches(szLine, szPattern, flags) ? 1 : 0;
    }
    qlib::MallocPtr<char> line;
    qlib::MallocPtr<char> pattern;
    switch (UpperCaseBoth(szLine, szPattern, &line, &pattern)) {
    case Upper::kDone:
        return Matches(line.get(), pattern.get(), flags) ? 1 : 0;
    case Upper::kNoMemory:
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return 0;
    case Upper::kUnconvertible:
        break;
    }
    return 0;
}
