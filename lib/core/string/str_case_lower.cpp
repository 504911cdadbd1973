// Lower-cases A-Z byte by byte; every other byte stays as it is.
#include <cstring>

#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

namespace {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void LowerInPlace(char *sz) {
    for (; *sz != '\0'; ++sz) {
        *sz = AsciiLower(*sz);
    }
}

}  // namespace

char *QLIBCStrCaseLower(char *szIn, int /*iUnused*/, char *szOut, int cbOut) {
    if (szIn == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    if (szOut == nullptr) {
        LowerInPlace(szIn);
        return szIn;
    }
    const size_t cch = std::strlen(szIn);
    if (cbOut < 1 || cch + 1 > static_cast<size_t>(cbOut)) {
        if (szOut != szIn) {
            qlib::str::ClearOutput(szOut, cbOut);
        }
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    // memmove so that an output overlapping the input still gets the text.
    std::memmove(szOut, szIn, cch + 1);
    LowerInPlace(szOut);
    return szOut;
}
