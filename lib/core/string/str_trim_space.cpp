// The trim-and-unquote rule the configuration formats rest on: leading and
// trailing blanks go, then one enclosing pair of double quotes.
#include <cstring>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

namespace {

// Only these four count as blanks; vertical tab and form feed do not.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view DropEnclosingQuotes(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::string_view qlib::StrTrimmedView(std::string_view text) {
    return DropEnclosingQuotes(TrimBlanks(text.substr(0, text.find('\0'))));
}

int QLIBCStrTrimSpace(char *szIn, char *szOut) {
    if (szIn == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t len = std::strlen(szIn);
    if (szOut == nullptr) {
        szOut = szIn;
    } else if (szOut != szIn && qlib::str::OutputOverlapsText(szIn, szOut, len + 1)) {
        // A separate output receives up to len + 1 bytes.
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string_view result = qlib::StrTrimmedView({szIn, len});
    std::memmove(szOut, result.data(), result.size());
    szOut[result.size()] = '\0';
    return static_cast<int>(result.size());
}
