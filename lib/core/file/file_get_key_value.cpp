// Reads the value of one key from a key-value file.
#include <cstring>
#include <string>

#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

// Returns the bytes the value needs (its length plus one) and copies it into
// szValue when it fits; a NULL szValue with cbValue 0 only asks for the size.
// The first matching line decides, or with QLIB_KEY_LAST_MATCH the last one
// that carries a value (qlib::ReadKeyValue). No value found: 0 and
// QLIB_ERR_NOT_FOUND.
int QLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags) {
    if (szFile == nullptr || szKey == nullptr || flags < 0 || (szValue == nullptr && cbValue != 0)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const qlib::KeyMatch match = (flags & QLIB_KEY_LAST_MATCH) != 0 ? qlib::KeyMatch::kLast : qlib::KeyMatch::kFirst;
    const qlib::KeyRead read = qlib::ReadKeyValue(szFile, szKey, match);
    if (read.unreadable()) {
        QLIB_RAISE(QLIBCErrGet());
        return -1;
    }
    if (read.absent()) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    const std::string &value = read.value();
    const int needed = static_cast<int>(value.size()) + 1;
    if (szValue == nullptr) {
        return needed;
    }
    if (cbValue < needed) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szValue, value.c_str(), static_cast<size_t>(needed));
    return needed;
}
