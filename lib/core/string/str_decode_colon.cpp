// Undoes the colon escaping: ";," becomes ":", ";;" becomes ";", and a ";"
// followed by anything else ends the text.
#include <cstring>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

namespace {

constexpr char kEscape = ';';

// The byte an escape pair stands for, or NUL when the pair is not one.
constexpr char Unescaped(char second) {
    switch (second) {
        case ',':
            return ':';
        case kEscape:
            return kEscape;
        default:
            return '\0';
    }
}

// Calls emit(c) for every decoded byte; returns the decoded length.
template <typename Emit>
size_t Decode(std::string_view text, Emit emit) {
    size_t cch = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == kEscape) {
            c = i + 1 < text.size() ? Unescaped(text[i + 1]) : '\0';
            if (c == '\0') {
                break;
            }
            ++i;
        }
        emit(cch++, c);
    }
    return cch;
}

}  // namespace

int QLIBCStrDecodeColon(const char *szIn, char *szOut, int cbOut) {
    if (szIn == nullptr || szOut == nullptr || cbOut < 1 ||
        qlib::str::OutputOverlapsText(szIn, szOut, static_cast<size_t>(cbOut))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string_view text(szIn);
    // The decoded text is never longer than the input, but it still needs
    // its terminator.
    const size_t cchDecoded = Decode(text, [](size_t, char) {});
    if (text.size() > static_cast<size_t>(cbOut) || cchDecoded + 1 > static_cast<size_t>(cbOut)) {
        qlib::str::ClearOutput(szOut, cbOut);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    Decode(text, [szOut](size_t i, char c) { szOut[i] = c; });
    szOut[cchDecoded] = '\0';
    return static_cast<int>(cchDecoded);
}
