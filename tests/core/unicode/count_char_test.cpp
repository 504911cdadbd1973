/*
 * Checks that QLIBCUnicodeUTF8StrCountChar counts code points, not bytes or UTF-16 units, and
 * returns -1 with an error code for malformed UTF-8 or a null pointer.
 */
#include <gtest/gtest.h>

#include "qlib/error.h"
#include "qlib/unicode.h"

namespace {

struct Count {
    const char *text;
    int chars;
};

constexpr Count kCounts[] = {
    {"", 0},
    {"abc", 3},
    {"\xC3\xA9t\xC3\xA9", 3},            // été: two 2-byte characters
    {"\xE6\x97\xA5\xE6\x9C\xAC", 2},     // 日本: 3 bytes each
    {"\xF0\x9F\x98\x80!", 2},            // outside the BMP: one character, not two units
};

TEST(UnicodeUTF8StrCountChar, CountsCodePoints) {
    for (const Count &c : kCounts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCountChar(c.text), c.chars);
    }
}

TEST(UnicodeUTF8StrCountChar, RejectsInvalidUtf8AndNull) {
    // The last sequence lacks its third byte, so the whole text gives -1 instead of a count of its
    // whole characters.
    EXPECT_EQ(QLIBCUnicodeUTF8StrCountChar("ab\xE6\x97"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCountChar(nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

}  // namespace
