// The decoded form of a network task's "server_pass2".
#include <cstring>
#include <vector>

#include "backup/backup_internal.h"
#include "quil/crypt.h"

namespace quil::backup {

// The stored form is crypted (cipher, then base64); a value in no form the
// password module reads (a plain text of an old release, or base64 of a
// plain text, whose decryption is no typed text) stands for itself.
std::string DecodeServerPass2(const char *szStored) {
    const std::string stored(szStored);
    std::vector<char> plain(stored.size() + 1);
    if (QLIBCryptSzDecrypt(stored.c_str(), plain.data(), static_cast<int>(plain.size())) == nullptr ||
        QUILCryptIsPlainText(plain.data(), static_cast<int>(std::strlen(plain.data()))) != 1) {
        return stored;
    }
    return plain.data();
}

}  // namespace quil::backup
