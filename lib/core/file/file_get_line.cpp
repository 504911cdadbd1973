/*
 * Copies the first or last line of a file that matches a pattern, without its newline, into a
 * caller's NUL-terminated buffer.
 */
#include <cstring>

#include "platform/path.h"
#include "qlib/base/line_rewrite.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Copies the line that matches szPattern (the first, or the last with 0x1),
// without its newline, into szBuf. Returns its length plus one.
int QLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf, int flags) {
    if (szFile == nullptr || szPattern == nullptr || szBuf == nullptr || cbBuf <= 0 || flags < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The zeroed buffer supplies the terminator the memcpy below omits, and stays an empty string
    // on every failure.
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    const qlib::UniqueFile in = qlib::OpenLineFile(platform::Resolve(szFile), "r");
    if (in == nullptr) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    qlib::FoundLine found;
    const int error = qlib::FindLine(in.get(), szPattern, flags, &found);
    // No match returns 0, not -1.
    if (error == QLIB_ERR_NOT_FOUND) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (error != 0) {
        QLIB_RAISE(error);
        return -1;
    }
    const std::string_view text = qlib::WithoutNewline(found.text);
    // A 9-byte line needs cbBuf of at least 10.
    if (text.size() + 1 > static_cast<size_t>(cbBuf)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szBuf, text.data(), text.size());
    return static_cast<int>(text.size() + 1);
}
