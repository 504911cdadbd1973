/*
 * Decodes base64 text into a caller's buffer, strictly: the length must be a multiple of four,
 * every character must be in the alphabet, and padding may end only the last group. A table built
 * at compile time maps each byte to its 6-bit value, kInvalid or kPad. DecodeGroup turns four
 * characters into up to three bytes, and QUILEncodingBase64Decode appends them. *pcbOut gives the
 * room on entry and the decoded length on success.
 */
#include <array>
#include <cstdint>

#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

namespace {

constexpr int kInvalid = -1;
constexpr int kPad = -2;

// Every byte not in kBase64Alphabet stays kInvalid. The pad character is marked last.
constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (int &value : table) {
        value = kInvalid;
    }
    for (std::size_t i = 0; i < quil::crypt::kBase64Alphabet.size(); ++i) {
        table[static_cast<unsigned char>(quil::crypt::kBase64Alphabet[i])] = static_cast<int>(i);
    }
    table[static_cast<unsigned char>(quil::crypt::kBase64Pad)] = kPad;
    return table;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();

// Decodes one group of four characters into up to three bytes; returns the
// number of bytes, or -1. Filling is allowed only in the last group, as "xx=="
// or "xxx=".
int DecodeGroup(const char *group, bool last, unsigned char *bytes) {
    int values[4];
    int pads = 0;
    for (int i = 0; i < 4; ++i) {
        values[i] = kDecode[static_cast<unsigned char>(group[i])];
        // A pad in position 0 or 1, or in any group but the last, fails the group.
        if (values[i] == kInvalid || (values[i] == kPad && (!last || i < 2))) {
            return -1;
        }
        if (values[i] == kPad) {
            ++pads;
            // A pad adds zero bits; each pad drops one output byte.
            values[i] = 0;
        } else if (pads > 0) {
            return -1;   // a character after the filling
        }
    }
    // The four 6-bit values fill 24 bits, and the top, middle and low bytes are taken. "xx=="
    // keeps 1 byte and "xxx=" keeps 2.
    const uint32_t bits = static_cast<uint32_t>(values[0]) << 18 | static_cast<uint32_t>(values[1]) << 12 |
                          static_cast<uint32_t>(values[2]) << 6 | static_cast<uint32_t>(values[3]);
    bytes[0] = static_cast<unsigned char>(bits >> 16);
    bytes[1] = static_cast<unsigned char>(bits >> 8);
    bytes[2] = static_cast<unsigned char>(bits);
    return 3 - pads;
}

}  // namespace

int QUILEncodingBase64Decode(const char *szText, int cbText, void *pOut, int *pcbOut) {
    if (QLIB_BAD_ARG(szText != nullptr, 0) || QLIB_BAD_ARG(pOut != nullptr, 0) ||
        QLIB_BAD_ARG(pcbOut != nullptr, 0) || QLIB_BAD_ARG(cbText >= 0, cbText)) {
        return -1;
    }
    // Empty text passes: the loop does not run, and *pcbOut becomes 0.
    if (cbText % 4 != 0) {
        QLIB_RAISE(QLIB_ERR_CONVERSION);
        return -1;
    }
    auto *out = static_cast<unsigned char *>(pOut);
    int cbDecoded = 0;
    for (int i = 0; i < cbText; i += 4) {
        unsigned char bytes[3];
        const int n = DecodeGroup(szText + i, i + 4 == cbText, bytes);
        if (n < 0) {
            QLIB_RAISE(QLIB_ERR_CONVERSION);
            return -1;
        }
        // Room is checked per group, so when it runs out, earlier groups are already in pOut but
        // *pcbOut is left unchanged.
        if (cbDecoded + n > *pcbOut) {
            QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        for (int k = 0; k < n; ++k) {
            out[cbDecoded++] = bytes[k];
        }
    }
    *pcbOut = cbDecoded;
    return 0;
}
