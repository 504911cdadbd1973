/*
 * Produces the two stored forms of a secret with the quil crypt routines. CipherForm retries
 * Cipher on the password prefixed with 1, 2 and so on until FitsKeyValueLine accepts the output;
 * CryptedForm calls QLIBCryptSzEncrypt once into a buffer sized for base64.
 */
#include "sim/config_accounts_forms.h"

#include <stdexcept>
#include <vector>

#include "quil/crypt.h"

namespace sim {

namespace {

std::string Cipher(const std::string &text) {
    std::vector<char> out(text.size() + 1);
    int cb = static_cast<int>(out.size());
    if (QUILBufCrypt(text.data(), static_cast<int>(text.size()), out.data(), &cb) != 0) {
        throw std::runtime_error("the cipher failed");
    }
    // Only text.size() bytes are returned; the extra byte of out is not part of the result.
    return std::string(out.data(), text.size());
}

bool FitsKeyValueLine(const std::string &value) {
    if (value.empty() || value.front() == ' ' || value.back() == ' ' || value.front() == '\t' ||
        value.back() == '\t') {
        return false;
    }
    for (const char c : value) {
        if (c == '\0' || c == '\n' || c == '\r' || c == '"') {
            return false;
        }
    }
    // The value passes only when the base64 decoder returns nonzero.
    std::vector<char> decoded(value.size() + 1);
    int cb = static_cast<int>(decoded.size());
    return QUILEncodingBase64Decode(value.data(), static_cast<int>(value.size()), decoded.data(), &cb) != 0;
}

}  // namespace

std::string CipherForm(const std::string &password) {
    for (int n = 0;; ++n) {
        // The counter goes first: the cipher of a byte depends on its position.
        const std::string text = n == 0 ? password : std::to_string(n) + password;
        const std::string cipher = Cipher(text);
        if (FitsKeyValueLine(cipher)) {
            return cipher;
        }
    }
}

std::string CryptedForm(const std::string &password) {
    // Base64 length plus the terminator: a 7-byte password gives (7+2)/3*4 + 1 = 13 bytes.
    std::vector<char> out((password.size() + 2) / 3 * 4 + 1);
    if (QLIBCryptSzEncrypt(password.c_str(), out.data(), static_cast<int>(out.size())) == nullptr) {
        throw std::runtime_error("the crypted form failed");
    }
    return out.data();
}

}  // namespace sim
