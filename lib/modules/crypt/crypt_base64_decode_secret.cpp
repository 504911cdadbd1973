/*
 * Decodes base64 into a Secret sized at three bytes per four characters, the most the text can
 * yield, then trims it to the decoded count. Any decode failure yields nullopt.
 */
#include "crypt/crypt_internal.h"
#include "quil/crypt.h"

namespace quil::crypt {

std::optional<qlib::Secret> DecodeBase64(std::string_view text) {
    qlib::Secret bytes = qlib::Secret::WithCapacity(text.size() / 4 * 3);
    int cbBytes = static_cast<int>(bytes.capacity());
    if (QUILEncodingBase64Decode(text.data(), static_cast<int>(text.size()), bytes.data(), &cbBytes) != 0) {
        return std::nullopt;
    }
    bytes.Resize(static_cast<std::size_t>(cbBytes));
    return bytes;
}

}  // namespace quil::crypt
