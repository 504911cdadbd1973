// Private parts of the password encoding: the cipher's key setting and the
// base64 alphabet shared by the encoder and the strict decoder.
#pragma once

#include <cstddef>
#include <string_view>

namespace quil::crypt {

// Where the cipher key may be set, and the key used when it is not.
inline constexpr char kKeySettingFile[] = "/etc.defaults/quilinfo.conf";
inline constexpr char kKeySettingKey[] = "bufcryptkey";
inline constexpr std::string_view kDefaultKey = "QuilBufCrypt.v1";

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64Pad = '=';

inline constexpr std::size_t Base64Length(std::size_t cbData) { return (cbData + 2) / 3 * 4; }

// Applies the process's cipher to n bytes (in and out may be the same).
void ApplyCipher(const unsigned char *in, std::size_t n, unsigned char *out);

// Encodes cbData bytes into the shared line buffer; NULL when too long.
char *EncodeIntoLineBuffer(const unsigned char *pData, std::size_t cbData);

}  // namespace quil::crypt
