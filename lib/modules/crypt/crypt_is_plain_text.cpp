// Whether decoded bytes read as a password typed by a person: UTF-8 without
// control characters. Bytes decrypted from a value that was not in the
// crypted form almost never do.
#include <cstddef>
#include <string_view>

#include "quil/crypt.h"

namespace {

// The number of continuation bytes after a UTF-8 lead byte, or -1.
int ContinuationBytes(unsigned char lead) {
    if (lead < 0x80) {
        return 0;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 3;
    }
    return -1;
}

}  // namespace

int QUILCryptIsPlainText(const char *pText, int cbText) {
    if (pText == nullptr || cbText < 0) {
        return 0;
    }
    const std::string_view text(pText, static_cast<size_t>(cbText));
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = ContinuationBytes(lead);
        if (lead < 0x20 || lead == 0x7F || extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            return 0;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) {
                return 0;
            }
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return 1;
}

