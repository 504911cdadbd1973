// The conversions between the stored forms of a secret that several steps
// share.
#pragma once

#include <optional>
#include <string>

namespace accounts {

// The plain text of a crypted value (strict base64, then the cipher, with
// explicit lengths: the cipher output may hold zero bytes). Nothing when the
// value is not valid base64 or its text holds a zero byte.
std::optional<std::string> DecryptCrypted(const std::string &crypted);

// The crypted form of a plain text, or nothing.
std::optional<std::string> EncryptPlain(const std::string &plain);

// Whether a text reads as a password typed by a person: UTF-8 without
// control characters. A value that decrypts to such a text is in the crypted
// form already.
bool IsPrintableText(const std::string &text);

// What a log line shows in place of a secret.
inline constexpr char kMasked[] = "********";

}  // namespace accounts
