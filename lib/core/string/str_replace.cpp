// Replaces the first occurrence of a text, in place or into a separate
// buffer.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace {

// The size the result needs, as the callers size their buffers: source,
// plus replacement, minus the replaced text, plus the terminator.
long long ReplacedSize(std::string_view src, std::string_view oldText, std::string_view newText) {
    return static_cast<long long>(src.size()) + static_cast<long long>(newText.size()) -
           static_cast<long long>(oldText.size()) + 1;
}

// Builds the result apart from every input, so that the output may alias
// the source or the replacement.
std::string BuildReplaced(std::string_view src, size_t pos, size_t cchOld, std::string_view newText) {
    std::string result;
    result.reserve(src.size() - cchOld + newText.size());
    result.append(src.substr(0, pos));
    result.append(newText);
    result.append(src.substr(pos + cchOld));
    return result;
}

// A separate output that cannot take the result is left holding the empty
// string; the source is never touched on failure.
int FailTooSmall(const char *szSrc, char *szOut, int cbOut, int line) {
    if (szOut != nullptr && szOut != szSrc && cbOut >= 1) {
        szOut[0] = '\0';
    }
    QLIBCErrSet(QLIB_ERR_BUFFER_TOO_SMALL, QLIB_MODULE, line);
    return -1;
}

void CopyOut(std::string_view text, char *szOut) {
    std::memmove(szOut, text.data(), text.size());
    szOut[text.size()] = '\0';
}

}  // namespace

int QLIBCStrReplace(char *szSrc, const char *szOld, const char *szNew, char *szOut, int cbOut) {
    if (szSrc == nullptr || szOld == nullptr || szNew == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string_view src(szSrc);
    const std::string_view oldText(szOld);
    const std::string_view newText(szNew);
    if (ReplacedSize(src, oldText, newText) > cbOut) {
        return FailTooSmall(szSrc, szOut, cbOut, __LINE__);
    }
    if (cbOut < 1) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t pos = src.find(oldText);
    if (pos == std::string_view::npos) {
        if (szOut == nullptr || szOut == szSrc) {
            return 0;
        }
        // The unchanged copy needs more room than the size rule asked for
        // when the searched text is longer than the source.
        if (src.size() + 1 > static_cast<size_t>(cbOut)) {
            return FailTooSmall(szSrc, szOut, cbOut, __LINE__);
        }
        CopyOut(src, szOut);
        return 0;
    }
    try {
        CopyOut(BuildReplaced(src, pos, oldText.size(), newText), szOut != nullptr ? szOut : szSrc);
    } catch (const std::bad_alloc &) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    return 1;
}
