#include "updater/upgrade/accounts_secret_forms.h"

#include <cstring>
#include <vector>

#include "quil/crypt.h"

namespace accounts {

std::optional<std::string> DecryptCrypted(const std::string &crypted) {
    std::vector<char> decoded(crypted.size() + 1);
    int cbDecoded = static_cast<int>(decoded.size());
    if (QUILEncodingBase64Decode(crypted.data(), static_cast<int>(crypted.size()), decoded.data(), &cbDecoded) != 0) {
        return std::nullopt;
    }
    int cb = cbDecoded;
    if (QUILBufCrypt(decoded.data(), cbDecoded, decoded.data(), &cb) != 0) {
        return std::nullopt;
    }
    std::string plain(decoded.data(), static_cast<size_t>(cbDecoded));
    if (plain.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> EncryptPlain(const std::string &plain) {
    std::vector<char> out((plain.size() + 2) / 3 * 4 + 1);
    if (QLIBCryptSzEncrypt(plain.c_str(), out.data(), static_cast<int>(out.size())) == nullptr) {
        return std::nullopt;
    }
    return std::string(out.data());
}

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

bool IsPrintableText(const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = ContinuationBytes(lead);
        if (lead < 0x20 || lead == 0x7F || extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace accounts
