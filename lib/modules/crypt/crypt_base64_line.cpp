#include "crypt/crypt_internal.h"
#include "qlib/base/raise.h"
#include "quil/crypt.h"

namespace quil::crypt {

std::optional<std::string> Base64Line(std::string_view bytes) {
    if (!FitsLine(bytes.size())) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return std::nullopt;
    }
    std::string line(Base64Length(bytes.size()), '\0');
    // The encoder writes a NUL after the text: std::string keeps room for it.
    EncodeBase64(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), line.data());
    return line;
}

}  // namespace quil::crypt
