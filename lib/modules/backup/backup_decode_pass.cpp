// The decoded form of a network task's "server_pass2".
#include "backup/backup_internal.h"
#include "quil/crypt.h"

namespace quil::backup {

// The stored form is crypted (cipher, then base64); a value in no form the
// password module reads (a plain text of an old release, or base64 of a
// plain text, whose decryption is no typed text) stands for itself.
qlib::Secret DecodeServerPass2(const char *szStored) {
    if (std::optional<qlib::Secret> text = quil::crypt::DecryptStored(szStored)) {
        return std::move(*text);
    }
    return qlib::Secret(szStored);
}

}  // namespace quil::backup
