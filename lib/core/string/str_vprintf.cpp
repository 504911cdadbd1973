// Formats into a caller's heap buffer and enlarges it when the text did not
// fit, so that the caller can format again.
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace {

// The buffer is gone after a failure; the caller's pointer must not dangle.
void DropBuffer(char **pszNew, int *pcbAlloc) {
    std::free(*pszNew);
    *pszNew = nullptr;
    *pcbAlloc = 0;
}

}  // namespace

int QLIBCStrVPrintf(char **pszNew, int *pcbAlloc, int *pcchOut, const char *format, va_list ap) {
    if (QLIB_BAD_ARG(((void *)0) != pszNew, 0) || QLIB_BAD_ARG(((void *)0) != *pszNew, 0) ||
        QLIB_BAD_ARG(((void *)0) != pcbAlloc, 0) || QLIB_BAD_ARG(0 != *pcbAlloc, *pcbAlloc) ||
        QLIB_BAD_ARG(NULL != format, 0)) {
        return -1;
    }
    if (*pcbAlloc < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int cch = std::vsnprintf(*pszNew, static_cast<size_t>(*pcbAlloc), format, ap);
    if (cch < 0 || cch == INT_MAX) {
        DropBuffer(pszNew, pcbAlloc);
        QLIB_RAISE(QLIB_ERR_FORMAT_STRING);
        return -1;
    }
    if (pcchOut != nullptr) {
        *pcchOut = cch;
    }
    if (cch < *pcbAlloc) {
        return 0;
    }
    char *grown = static_cast<char *>(QLIBCRealloc(*pszNew, cch + 1));
    if (grown == nullptr) {
        *pszNew = nullptr;
        *pcbAlloc = 0;
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    *pszNew = grown;
    *pcbAlloc = cch + 1;
    return 1;
}
