#include <cstring>
#include <vector>

#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

char *QLIBCryptSzEncrypt(const char *szPlain, char *szOut, int cbOut) {
    if (QLIB_BAD_ARG(szPlain != nullptr, 0) || QLIB_BAD_ARG(szOut != nullptr, 0)) {
        return nullptr;
    }
    const std::size_t length = std::strlen(szPlain);
    if (cbOut <= 0 || static_cast<std::size_t>(cbOut) < quil::crypt::Base64Length(length) + 1) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    std::vector<unsigned char> cipher(length + 1);   // never empty: data() is a real buffer
    quil::crypt::ApplyCipher(reinterpret_cast<const unsigned char *>(szPlain), length, cipher.data());
    const char *encoded = SzBase64EncodeOneLineBytes(cipher.data(), static_cast<int>(length));
    if (encoded == nullptr) {
        return nullptr;
    }
    std::memcpy(szOut, encoded, std::strlen(encoded) + 1);
    return szOut;
}
