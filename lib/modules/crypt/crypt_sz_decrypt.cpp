#include <cstring>

#include "qlib/base/raise.h"
#include "qlib/base/secret.h"
#include "quil/crypt.h"

char *QLIBCryptSzDecrypt(const char *szCrypted, char *szOut, int cbOut) {
    if (QLIB_BAD_ARG(szCrypted != nullptr, 0) || QLIB_BAD_ARG(szOut != nullptr, 0) || QLIB_BAD_ARG(cbOut > 0, cbOut)) {
        return nullptr;
    }
    // Room for the NUL after the decoded bytes.
    int cbDecoded = cbOut - 1;
    if (QUILEncodingBase64Decode(szCrypted, static_cast<int>(std::strlen(szCrypted)), szOut, &cbDecoded) != 0) {
        // The groups decoded before the failure are cipher bytes of the secret.
        qlib::WipeBytes(szOut, static_cast<std::size_t>(cbOut));
        return nullptr;
    }
    int cb = cbDecoded;
    if (QUILBufCrypt(szOut, cbDecoded, szOut, &cb) != 0) {
        qlib::WipeBytes(szOut, static_cast<std::size_t>(cbOut));
        return nullptr;
    }
    szOut[cbDecoded] = '\0';
    return szOut;
}
