#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"
#include "unicode/unicode_internal.h"

namespace {

std::u16string CopyOfTerminated(const uint16_t *p) {
    const uint16_t *end = p;
    while (*end != 0) {
        ++end;
    }
    return std::u16string(p, end);
}

}  // namespace

// Upper-cases NUL-terminated UTF-16 text into *ppOut, a malloc'd buffer of
// cchOut units that is enlarged to the length of the result plus its
// terminator when the result does not fit. Returns the length in units.
int QLIBCUnicodeUTF16StrUpper(const uint16_t *pIn, uint16_t **ppOut, int cchOut) {
    if (pIn == nullptr || ppOut == nullptr || cchOut < 0 || (*ppOut == nullptr && cchOut > 0)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::u16string upper;
    int rc = QLIB_ERR_NO_MEMORY;
    try {
        rc = qlib::unicode::UpperUtf16(CopyOfTerminated(pIn), upper);
    } catch (const std::bad_alloc &) {
    }
    if (rc != 0) {
        QLIB_RAISE(rc);
        return -1;
    }
    const size_t needed = upper.size() + 1;
    if (needed > static_cast<size_t>(cchOut)) {
        void *grown = std::realloc(*ppOut, needed * sizeof(uint16_t));
        if (grown == nullptr) {
            QLIB_RAISE(QLIB_ERR_NO_MEMORY);
            return -1;
        }
        *ppOut = static_cast<uint16_t *>(grown);
    }
    uint16_t *end = std::copy(upper.begin(), upper.end(), *ppOut);
    *end = 0;
    return static_cast<int>(upper.size());
}
