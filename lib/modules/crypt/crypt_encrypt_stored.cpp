#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

namespace quil::crypt {

std::optional<std::string> EncryptToStored(std::string_view text) {
    if (!FitsLine(text.size())) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return std::nullopt;
    }
    qlib::Secret cipher = qlib::Secret::WithCapacity(text.size());
    ApplyCipher(reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                reinterpret_cast<unsigned char *>(cipher.data()));
    std::string stored(Base64Length(text.size()), '\0');
    // The encoder writes a NUL after the text: std::string keeps room for it.
    EncodeBase64(reinterpret_cast<const unsigned char *>(cipher.data()), text.size(), stored.data());
    return stored;
}

}  // namespace quil::crypt
