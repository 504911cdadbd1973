/*
 * Runs iLen bytes through the process's byte cipher into pOut. *pcbOut gives the room and gets
 * iLen back. Null pointers, a negative length or room below iLen fail before anything is written.
 */
#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

int QUILBufCrypt(const void *pData, int iLen, void *pOut, int *pcbOut) {
    if (pData == nullptr || pOut == nullptr || pcbOut == nullptr || iLen < 0) {
        platform::Log(LOG_ERR, "%s %s(%d): wrong parameters", QLIB_MODULE, __func__, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (*pcbOut < iLen) {
        platform::Log(LOG_ERR, "%s %s(%d): iLen is not enough!!", QLIB_MODULE, __func__, __LINE__);
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    quil::crypt::ApplyCipher(static_cast<const unsigned char *>(pData), static_cast<std::size_t>(iLen),
                             static_cast<unsigned char *>(pOut));
    *pcbOut = iLen;
    return 0;
}
