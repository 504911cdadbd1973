// strsep() that skips empty tokens.
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "string/str_internal.h"

char *QLIBCStrNextToken(char **ppCursor, const char *szDelim) {
    if (ppCursor == nullptr || szDelim == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    // A leading delimiter or two adjacent ones cut an empty token, and the loop cuts again; it
    // gives nullptr once the cursor is NULL.
    while (char *token = qlib::str::CutToken(ppCursor, szDelim)) {
        if (*token != '\0') {
            return token;
        }
    }
    return nullptr;
}
