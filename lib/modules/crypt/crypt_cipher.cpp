// The process's byte cipher: the same involutive table structure as the
// record databases' scrambler, keyed by the password-encoding key.
#include <string>

#include "bdb/bdb_internal.h"
#include "crypt/crypt_internal.h"
#include "qlib/base/error_keeper.h"
#include "qlib/error.h"
#include "qlib/file.h"

namespace quil::crypt {

namespace {

constexpr int kKeyValueMax = 256;

// The key setting; reading it leaves the caller's error record alone, since
// an absent setting is no failure of the operation that needed the cipher.
std::string CipherKey() {
    const qlib::ErrorRecordKeeper keeper;
    char value[kKeyValueMax] = {};
    const int needed = QLIBCFileGetKeyValue(kKeySettingFile, kKeySettingKey, value, sizeof value, 0);
    return needed > 1 ? std::string(value) : std::string(kDefaultKey);
}

}  // namespace

void ApplyCipher(const unsigned char *in, std::size_t n, unsigned char *out) {
    static const qlib::bdb::Scrambler cipher(CipherKey());
    cipher.Apply(in, n, out);
}

}  // namespace quil::crypt
