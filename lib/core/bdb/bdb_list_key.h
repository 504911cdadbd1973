// The key under which a string list is stored in a record database: an
// optional "#" (the library's own lists), the name upper-cased as UTF-8 so
// that names are case-insensitive, and the terminating NUL.
#pragma once

#include <cstdlib>

#include "qlib/base/raii.h"
#include "qlib/unicode.h"

namespace qlib::bdb {

struct ListDbKey {
    MallocPtr<char> bytes;
    int cb = 0;   // NUL included
};

enum class ListDbKeyResult {
    kOk,
    kUpperCaseFailed,   // the error record holds the upper-casing's code
    kNoMemory,
};

inline ListDbKeyResult MakeListDbKey(const char *szName, bool bInternal, ListDbKey &key) {
    const int cchUpper = QLIBCUnicodeUTF8StrUpper(szName, nullptr, 0);
    if (cchUpper < 0) {
        return ListDbKeyResult::kUpperCaseFailed;
    }
    const int cchPrefix = bInternal ? 1 : 0;
    const int cbKey = cchPrefix + cchUpper + 1;
    key.bytes.reset(static_cast<char *>(std::malloc(static_cast<size_t>(cbKey))));
    if (!key.bytes) {
        return ListDbKeyResult::kNoMemory;
    }
    if (bInternal) {
        key.bytes.get()[0] = '#';
    }
    if (QLIBCUnicodeUTF8StrUpper(szName, key.bytes.get() + cchPrefix, cchUpper + 1) != cchUpper) {
        return ListDbKeyResult::kUpperCaseFailed;
    }
    key.cb = cbKey;
    return ListDbKeyResult::kOk;
}

}  // namespace qlib::bdb
