// Private parts of the password encoding: the cipher's key setting and the
// base64 alphabet shared by the encoder and the strict decoder.
#pragma once

#include <cstddef>
#include <string_view>

#include "quil/crypt.h"

namespace quil::crypt {

// Where the cipher key may be set, and the key used when it is not.
inline constexpr char kKeySettingFile[] = "/etc.defaults/quilinfo.conf";
inline constexpr char kKeySettingKey[] = "bufcryptkey";
inline constexpr std::string_view kDefaultKey = "QuilBufCrypt.v1";

inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64Pad = '=';

inline constexpr std::size_t Base64Length(std::size_t cbData) { return (cbData + 2) / 3 * 4; }

// Whether the base64 of cbData bytes fits one stored line (with its NUL).
inline constexpr bool FitsLine(std::size_t cbData) { return Base64Length(cbData) + 1 <= QUIL_BASE64_LINE_MAX; }

// Applies the process's cipher to n bytes (in and out may be the same).
void ApplyCipher(const unsigned char *in, std::size_t n, unsigned char *out);

// Writes the base64 of cbData bytes into out, which has room for
// Base64Length(cbData) characters and a NUL.
void EncodeBase64(const unsigned char *pData, std::size_t cbData, char *out);

// Encodes cbData bytes into the shared line buffer; NULL when too long.
char *EncodeIntoLineBuffer(const unsigned char *pData, std::size_t cbData);

}  // namespace quil::crypt
