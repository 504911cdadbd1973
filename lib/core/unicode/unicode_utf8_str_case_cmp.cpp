#include <string>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"
#include "unicode/unicode_icu.h"
#include "unicode/unicode_internal.h"

namespace {

int UpperWide(const char *sz, std::u16string &upper) {
    std::u16string wide;
    if (const int rc = qlib::unicode::Utf8ToUtf16(sz, wide); rc != 0) {
        return rc;
    }
    return qlib::unicode::UpperUtf16(wide, upper);
}

}  // namespace

// Compares two UTF-8 texts ignoring case: both are upper-cased and compared
// with the collator of the collation locale. Returns -1, 0 or 1, or -2 on
// failure.
int QLIBCUnicodeUTF8StrCaseCmp(const char *sz1, const char *sz2) {
    if (sz1 == nullptr || sz2 == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -2;
    }
    std::u16string upper1;
    std::u16string upper2;
    if (const int rc = UpperWide(sz1, upper1); rc != 0) {
        QLIB_RAISE(rc);
        return -2;
    }
    if (const int rc = UpperWide(sz2, upper2); rc != 0) {
        QLIB_RAISE(rc);
        return -2;
    }
    const UCollator *collator = nullptr;
    if (const int rc = qlib::unicode::CaseCollator(collator); rc != 0) {
        QLIB_RAISE(rc);
        return -2;
    }
    // A collator exists only once ICU is loaded.
    const UCollationResult order = qlib::unicode::Icu()->colStrcoll(collator, upper1.data(), static_cast<int32_t>(upper1.size()),
                                                upper2.data(), static_cast<int32_t>(upper2.size()));
    return order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0);
}
