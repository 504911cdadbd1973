#include <string>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"
#include "unicode/unicode_internal.h"

// Upper-cases UTF-8 text under the collation locale. Returns the byte length
// of the result; the result is copied to szOut only when it is shorter than
// cbOut (otherwise szOut becomes the empty string and the caller compares the
// length). cbOut 0 only measures.
int QLIBCUnicodeUTF8StrUpper(const char *szIn, char *szOut, int cbOut) {
    if (szIn == nullptr || cbOut < 0 || (szOut == nullptr && cbOut > 0)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string upper;
    if (const int rc = qlib::unicode::UpperUtf8(szIn, upper); rc != 0) {
        QLIB_RAISE(rc);
        return -1;
    }
    if (!qlib::unicode::CopyOut(upper, szOut, cbOut)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
    }
    return static_cast<int>(upper.size());
}
