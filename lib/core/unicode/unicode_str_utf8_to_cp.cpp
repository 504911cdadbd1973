#include <string>
#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/unicode.h"
#include "unicode/unicode_internal.h"

namespace {

constexpr int kUtf8 = 0;

// UTF-8 -> the code page of converter `number`; 0 or the error code.
int Convert(int number, const char *szIn, std::string &out) {
    UConverter *converter = nullptr;
    if (const int rc = qlib::unicode::CodePageConverter(number, converter); rc != 0) {
        return rc;
    }
    std::u16string wide;
    if (const int rc = qlib::unicode::Utf8ToUtf16(szIn, wide); rc != 0) {
        return rc;
    }
    return qlib::unicode::FromUnicode(converter, wide, out);
}

}  // namespace

// Converts UTF-8 text into the code page of converter number iCodePage (0
// keeps UTF-8). Returns the byte length of the converted text; it is copied to
// szOut only when it is shorter than cbOut, otherwise szOut becomes the empty
// string.
int QLIBCUnicodeStrUTF8ToCP(int iCodePage, const char *szIn, char *szOut, int cbOut) {
    if (szIn == nullptr || cbOut < 0 || (szOut == nullptr && cbOut > 0) || iCodePage < 0 ||
        iCodePage >= QLIB_CODEPAGE_COUNT) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string converted;
    std::string_view text = szIn;
    if (iCodePage != kUtf8) {
        if (const int rc = Convert(iCodePage, szIn, converted); rc != 0) {
            QLIB_RAISE(rc);
            return -1;
        }
        text = converted;
    }
    if (!qlib::unicode::CopyOut(text, szOut, cbOut)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
    }
    return static_cast<int>(text.size());
}
