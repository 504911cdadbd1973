// Escapes a field of a colon-separated file: ":" becomes ";," and ";"
// becomes ";;".
#include <cstring>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

namespace {

constexpr char kEscape = ';';

constexpr bool NeedsEscape(char c) { return c == ':' || c == kEscape; }

constexpr char EscapedForm(char c) { return c == ':' ? ',' : kEscape; }

// Each byte that needs escaping adds one byte to the input length; "a:b;" is 4 bytes and encodes
// to "a;,b;;", which is 6.
size_t EncodedLength(std::string_view text) {
    size_t cch = text.size();
    for (char c : text) {
        cch += NeedsEscape(c) ? 1 : 0;
    }
    return cch;
}

// Writes exactly EncodedLength(text) bytes plus the terminator, so the caller checks the room
// first.
void Encode(std::string_view text, char *out) {
    for (char c : text) {
        if (NeedsEscape(c)) {
            *out++ = kEscape;
            *out++ = EscapedForm(c);
        } else {
            *out++ = c;
        }
    }
    *out = '\0';
}

}  // namespace

int QLIBCStrEncodeColon(const char *szIn, char *szOut, int cbOut) {
    // Encode reads the input while it writes a possibly longer output, so an overlapping buffer
    // could overwrite bytes before they are read.
    if (szIn == nullptr || szOut == nullptr || cbOut < 1 ||
        qlib::str::OutputOverlapsText(szIn, szOut, static_cast<size_t>(cbOut))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string_view text(szIn);
    const size_t cchEncoded = EncodedLength(text);
    // The terminator needs its own byte, so a buffer of exactly the encoded length is too small;
    // the return value leaves the terminator out.
    if (cchEncoded + 1 > static_cast<size_t>(cbOut)) {
        qlib::str::ClearOutput(szOut, cbOut);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    Encode(text, szOut);
    return static_cast<int>(cchEncoded);
}
