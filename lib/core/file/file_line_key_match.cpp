// Does a line of a key-value file set a given key?
#include <cstring>

#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"

// Comments never match. The key text is everything before the first '='
// (the whole line when there is none), normalised. szLine is cut in place at
// that '=', so callers pass a copy.
int QLIBCFileLineKeyMatch(char *szLine, const char *szKey) {
    if (szLine == nullptr || szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    if (szLine[0] == '#' || szLine[0] == ';') {
        return 0;
    }
    if (char *equals = std::strchr(szLine, '='); equals != nullptr) {
        *equals = '\0';
    }
    QLIBCStrTrimSpace(szLine, nullptr);
    return std::strcmp(szLine, szKey) == 0 ? 1 : 0;
}
