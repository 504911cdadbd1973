/*
 * Turns stored secrets into plain text and back through the crypt library. DecryptCrypted
 * base64-decodes the value, runs QUILBufCrypt over the buffer in place and rejects any result that
 * holds a zero byte. EncryptPlain returns the cipher's text output. The functions share no state.
 */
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
    // A zero byte inside the decoded data means the value is not a single text string, so it is
    // refused.
    if (plain.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return plain;
}

std::optional<std::string> EncryptPlain(const std::string &plain) {
    // The buffer holds the base64 length plus a terminator. For example, a 5-byte value gives
    // (5+2)/3*4+1 = 9 bytes.
    std::vector<char> out((plain.size() + 2) / 3 * 4 + 1);
    if (QLIBCryptSzEncrypt(plain.c_str(), out.data(), static_cast<int>(out.size())) == nullptr) {
        return std::nullopt;
    }
    return std::string(out.data());
}

bool IsPrintableText(const std::string &text) {
    return QUILCryptIsPlainText(text.data(), static_cast<int>(text.size())) == 1;
}

}  // namespace accounts
