#include "crypt/crypt_internal.h"
#include "quil/crypt.h"

namespace quil::crypt {

std::optional<qlib::Secret> DecryptStored(std::string_view value) {
    std::optional<qlib::Secret> text = DecodeBase64(value);
    if (!text) {
        return std::nullopt;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(text->data());
    ApplyCipher(bytes, text->size(), bytes);
    if (QUILCryptIsPlainText(text->data(), static_cast<int>(text->size())) != 1) {
        return std::nullopt;   // the holder wipes the noise on its way out
    }
    return text;
}

}  // namespace quil::crypt
