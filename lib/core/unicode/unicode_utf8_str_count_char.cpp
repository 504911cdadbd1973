#include <string>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"
#include "unicode/unicode_icu.h"
#include "unicode/unicode_internal.h"

// Number of Unicode characters (code points) in UTF-8 text.
int QLIBCUnicodeUTF8StrCountChar(const char *sz) {
    if (sz == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::u16string wide;
    if (const int rc = qlib::unicode::Utf8ToUtf16(sz, wide); rc != 0) {
        QLIB_RAISE(rc);
        return -1;
    }
    // The conversion above succeeded: ICU is loaded.
    return qlib::unicode::Icu()->countChar32(wide.data(), static_cast<int32_t>(wide.size()));
}
