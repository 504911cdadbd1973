// Splits "key=value" at the first "=" into the trimmed key and value.
#include <cstring>

#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"

int QLIBCStrSepPair(const char *szSrc, QLIBSZLIST **ppList) {
    if (szSrc == nullptr || ppList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::MallocPtr<char> copy(strdup(szSrc));
    if (!copy) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    // The cut is made in the copy, so the caller's text stays unchanged.
    char *key = copy.get();
    // Only the first "=" splits, so "a = b=c" gives the key "a" and the value "b=c".
    char *equals = std::strchr(key, '=');
    if (equals == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *equals = '\0';
    char *value = equals + 1;
    // A key that is empty after trimming is refused, but an empty value is accepted.
    if (QLIBCStrTrimSpace(key, nullptr) <= 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    QLIBCStrTrimSpace(value, nullptr);
    // The key is pushed first and the value second, so they sit next to each other in the list.
    if (QLIBCSzListPush(ppList, key) < 0 || QLIBCSzListPush(ppList, value) < 0) {
        return -1;
    }
    return 0;
}
