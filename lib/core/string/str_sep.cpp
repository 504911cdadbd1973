// Splits a text at every delimiter byte into a string list, keeping empty
// tokens.
#include <cstring>

#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

int QLIBCStrSep(const char *szSrc, const char *szDelim, QLIBSZLIST **ppList) {
    if (szSrc == nullptr || szDelim == nullptr || ppList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::MallocPtr<char> copy(strdup(szSrc));
    if (!copy) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    return qlib::str::PushTokens(copy.get(), ppList,
                                 [szDelim](char **cursor) { return qlib::str::CutToken(cursor, szDelim); });
}
