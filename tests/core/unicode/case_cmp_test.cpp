/*
 * Tests QLIBCUnicodeUTF8StrCaseCmp, which compares two UTF-8 strings without regard to case. It
 * returns -1, 0 or 1, or returns -2 with an error code for a null argument or invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "qlib/error.h"
#include "qlib/unicode.h"

namespace {

struct Comparison {
    const char *left;
    const char *right;
    int order;
};

constexpr Comparison kComparisons[] = {
    {"", "", 0},
    {"Share", "sHARE", 0},
    {"\xC3\x84rger", "\xC3\xA4RGER", 0},         // Ärger / äRGER
    {"stra\xC3\x9F" "e", "STRASSE", 0},           // straße upper-cases to STRASSE
    {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD0\xA0\xD0\x98", 0},  // При / пРИ
    {"apple", "Banana", -1},                      // case does not decide the order
    {"Zebra", "apple", 1},
    {"a", "ab", -1},
    {"file2", "FILE10", 1},                       // no numeric ordering
    {"", "a", -1},
};

TEST(UnicodeUTF8StrCaseCmp, OrdersIgnoringCase) {
    for (const Comparison &c : kComparisons) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(c.left, c.right), c.order);
        // Swapping the arguments must negate the result, so each case also checks the reverse
        // order.
        EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(c.right, c.left), -c.order);
    }
}

TEST(UnicodeUTF8StrCaseCmp, AccentsStillCount) {
    const int order = QLIBCUnicodeUTF8StrCaseCmp("resume", "r\xC3\xA9sum\xC3\xA9");
    EXPECT_NE(order, 0);
    // -2 is the failure value, so the accented and plain spellings must compare as different
    // rather than fail.
    EXPECT_NE(order, -2);
}

TEST(UnicodeUTF8StrCaseCmp, FailsOnInvalidUtf8) {
    // Invalid UTF-8 in either argument position gives -2 and QLIB_ERR_CONVERSION.
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp("ok", "bad\xC3"), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp("\xFF", "ok"), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
}

TEST(UnicodeUTF8StrCaseCmp, FailsOnNull) {
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(QLIBCUnicodeUTF8StrCaseCmp("a", nullptr), -2);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // The module name is checked only after the last call, which recorded it.
    EXPECT_STREQ(QLIBCErrGetFile(), "unicode_utf8_str_case_cmp");
}

}  // namespace
