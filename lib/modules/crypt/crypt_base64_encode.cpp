// The base64 encoder, and the one-line encoders with their shared output
// buffer.
#include <cstring>

#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

namespace quil::crypt {

// Each 3-byte group becomes 4 characters. Missing bytes in a short last group are zero bits shown
// as pads: 1 byte gives "xx==" and 2 give "xxx=". out needs 4 characters per started group plus
// the NUL, e.g. 5 bytes need 8+1.
void EncodeBase64(const unsigned char *pData, std::size_t cbData, char *out) {
    for (std::size_t i = 0; i < cbData; i += 3) {
        const std::size_t n = cbData - i < 3 ? cbData - i : 3;
        uint32_t bits = static_cast<uint32_t>(pData[i]) << 16;
        if (n > 1) {
            bits |= static_cast<uint32_t>(pData[i + 1]) << 8;
        }
        if (n > 2) {
            bits |= pData[i + 2];
        }
        *out++ = kBase64Alphabet[(bits >> 18) & 0x3F];
        *out++ = kBase64Alphabet[(bits >> 12) & 0x3F];
        *out++ = n > 1 ? kBase64Alphabet[(bits >> 6) & 0x3F] : kBase64Pad;
        *out++ = n > 2 ? kBase64Alphabet[bits & 0x3F] : kBase64Pad;
    }
    *out = '\0';
}

// Both exported encoders share this static buffer, so each call overwrites the text of the one
// before. Input that FitsLine refuses raises QLIB_ERR_BUFFER_TOO_SMALL and returns nullptr.
char *EncodeIntoLineBuffer(const unsigned char *pData, std::size_t cbData) {
    // The exported one-line encoders return this buffer (valid until the next
    // call); the library's own secret handling does not go through it.
    static char line[QUIL_BASE64_LINE_MAX];
    if (!FitsLine(cbData)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    EncodeBase64(pData, cbData, line);
    return line;
}

}  // namespace quil::crypt

// Encodes only up to the first zero byte. For 6 bytes with a zero at index 3, 3 bytes become 4
// characters; a zero at index 0 gives "".
char *SzBase64EncodeOneLine(const void *pData, int cbData) {
    if (QLIB_BAD_ARG(pData != nullptr, 0) || QLIB_BAD_ARG(cbData >= 0, cbData)) {
        return nullptr;
    }
    const auto *bytes = static_cast<const unsigned char *>(pData);
    const void *zero = std::memchr(bytes, 0, static_cast<std::size_t>(cbData));
    const std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - bytes)
                        : static_cast<std::size_t>(cbData);
    return quil::crypt::EncodeIntoLineBuffer(bytes, length);
}

// Encodes all cbData bytes, zeros included.
char *SzBase64EncodeOneLineBytes(const void *pData, int cbData) {
    if (QLIB_BAD_ARG(pData != nullptr, 0) || QLIB_BAD_ARG(cbData >= 0, cbData)) {
        return nullptr;
    }
    return quil::crypt::EncodeIntoLineBuffer(static_cast<const unsigned char *>(pData),
                                             static_cast<std::size_t>(cbData));
}
