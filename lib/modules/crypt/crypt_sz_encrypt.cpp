/*
 * Writes the stored form of a NUL-terminated string into szOut: the cipher bytes go into a
 * qlib::Secret, then their base64 and a NUL go into szOut. szOut must hold Base64Length plus one,
 * and the base64 must fit one stored line, else nullptr.
 */
#include <cstring>

#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

char *QLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut) {
    if (QLIB_BAD_ARG(szPlain != nullptr, 0) || QLIB_BAD_ARG(szOut != nullptr, 0)) {
        return nullptr;
    }
    const std::size_t length = std::strlen(szPlain);
    if (cbOut <= 0 || static_cast<std::size_t>(cbOut) < quil::crypt::Base64Length(length) + 1 ||
        !quil::crypt::FitsLine(length)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    qlib::Secret cipher = qlib::Secret::WithCapacity(length);
    quil::crypt::ApplyCipher(reinterpret_cast<const unsigned char *>(szPlain), length,
                             reinterpret_cast<unsigned char *>(cipher.data()));
    quil::crypt::EncodeBase64(reinterpret_cast<const unsigned char *>(cipher.data()), length, szOut);
    return szOut;
}
