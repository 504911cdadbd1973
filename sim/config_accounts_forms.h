// Stored forms of a secret, made with the program's own password encoding.
#pragma once

#include <string>

namespace sim {

// The cipher output of a password, as old releases stored it. The password
// is prefixed with a counter until its cipher output fits a key="value" line
// (no NUL, line break, quote, blank at either end) and cannot be taken for
// base64; what was stored is the extended password.
std::string CipherForm(const std::string &password);

// The crypted form (cipher, then base64).
std::string CryptedForm(const std::string &password);

}  // namespace sim
