/*
 * Ciphers a NUL-terminated string into szOut with QUILBufCrypt, without base64, and ends it at the
 * input's length; szOut needs room for that length plus a NUL. Returns that length, or -1 after
 * logging and raising.
 */
#include <cstring>

#include "qlib/base/raise.h"
#include "quil/crypt.h"

int QUILStrCrypt(const char *szText, char *szOut, int cbOut) {
    if (szText == nullptr || szOut == nullptr) {
        platform::Log(LOG_ERR, "%s %s(%d): wrong parameters", QLIB_MODULE, __func__, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::size_t length = std::strlen(szText);
    if (cbOut <= 0 || length >= static_cast<std::size_t>(cbOut)) {
        platform::Log(LOG_ERR, "%s %s(%d): iLen is not enough!!", QLIB_MODULE, __func__, __LINE__);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    int cb = cbOut;
    if (QUILBufCrypt(szText, static_cast<int>(length), szOut, &cb) != 0) {
        return -1;
    }
    szOut[length] = '\0';
    return static_cast<int>(length);
}
