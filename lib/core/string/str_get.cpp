// Formats into a new heap string of exactly the needed size.
#include <cstdarg>
#include <cstdlib>

#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace {

constexpr int kFirstTry = 256;

}  // namespace

char *QLIBCStrGet(const char *format, ...) {
    if (QLIB_BAD_ARG(((void *)0) != format, 0)) {
        return nullptr;
    }
    int cbAlloc = kFirstTry;
    char *buf = static_cast<char *>(std::malloc(static_cast<size_t>(cbAlloc)));
    if (buf == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    // The first pass either fits or grows the buffer to the exact size, so
    // the second one fits; a failure has already freed the buffer.
    int rc = 1;
    while (rc == 1) {
        va_list ap;
        va_start(ap, format);
        rc = QLIBCStrVPrintf(&buf, &cbAlloc, nullptr, format, ap);
        va_end(ap);
    }
    return rc == 0 ? buf : nullptr;
}
