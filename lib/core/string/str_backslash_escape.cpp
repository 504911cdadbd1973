// Puts a backslash in front of every byte of a text.
#include <cstddef>

#include "qlib/base/raise.h"
#include "qlib/str.h"

int QLIBCStrBackslashEscape(const char *szIn, char *szOut, int cbOut) {
    if (szIn == nullptr || szOut == nullptr || cbOut < 1) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t cbRoom = static_cast<size_t>(cbOut);
    size_t used = 0;
    for (const char *in = szIn; *in != '\0'; ++in) {
        // Each input byte takes two output bytes, and one must stay for the terminator; "ab" needs
        // 5 bytes, so cbOut 4 writes "\a" and then fails.
        if (used + 2 + 1 > cbRoom) {
            // The partly escaped text is left terminated.
            szOut[used] = '\0';
            QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        szOut[used++] = '\\';
        szOut[used++] = *in;
    }
    szOut[used] = '\0';
    return 0;
}
