/*
 * Checks QLIBCUnicodeUTF8StrUpper(in, out, size). It returns the byte length of the full
 * upper-case mapping and writes the result with a terminator when out has room. With out null and
 * size 0 it only measures. When the terminator does not fit, it writes an empty string and sets
 * BUFFER_TOO_SMALL. Malformed UTF-8 gives -1 with CONVERSION and leaves out untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qlib/error.h"
#include "qlib/unicode.h"

namespace {

struct UpperCase {
    const char *in;
    const char *upper;
};

// Full case mapping: some characters grow (sharp s), final sigma joins sigma,
// everything without case stays as it is.
constexpr UpperCase kUpperCases[] = {
    {"", ""},
    {"abc xyz", "ABC XYZ"},
    {"Mixed 123 _-.", "MIXED 123 _-."},
    {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},                                  // été
    {"stra\xC3\x9F" "e", "STRASSE"},                                              // straße
    {"\xCF\x83\xCF\x82", "\xCE\xA3\xCE\xA3"},                                      // σς
    {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\x9F\xD0\xA0\xD0\x98"},                      // при
    {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},                      // 日本
    {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 OK"},                                // emoji
};

TEST(UnicodeUTF8StrUpper, UpperCasesIntoTheBuffer) {
    for (const UpperCase &c : kUpperCases) {
        SCOPED_TRACE(c.in);
        char out[64];
        // Filling with 'x' makes a missing terminator show as a mismatch.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(QLIBCUnicodeUTF8StrUpper(c.in, out, sizeof out), static_cast<int>(std::strlen(c.upper)));
        EXPECT_STREQ(out, c.upper);
    }
}

// Text of ASCII characters alone takes a path of its own: every ASCII
// character maps as it does inside text that goes through ICU (here beside
// an "é").
TEST(UnicodeUTF8StrUpper, AsciiTextMapsAsInTextWithOtherCharacters) {
    std::string ascii;
    // Starts at 1, since a 0 byte would end the string.
    for (int c = 1; c < 0x80; ++c) {
        ascii += static_cast<char>(c);
    }
    // The trailing "é" sends the same ASCII bytes down the general path, so the two results can be
    // compared byte for byte.
    const std::string mixed = ascii + "\xC3\xA9";
    // One byte more than the text, for the terminator; upper-casing ASCII keeps the length.
    std::string upperAscii(ascii.size() + 1, 'x');
    std::string upperMixed(mixed.size() + 1, 'x');
    ASSERT_EQ(QLIBCUnicodeUTF8StrUpper(ascii.c_str(), upperAscii.data(), static_cast<int>(upperAscii.size())),
              static_cast<int>(ascii.size()));
    ASSERT_EQ(QLIBCUnicodeUTF8StrUpper(mixed.c_str(), upperMixed.data(), static_cast<int>(upperMixed.size())),
              static_cast<int>(mixed.size()));
    EXPECT_EQ(upperAscii.substr(0, ascii.size()), upperMixed.substr(0, ascii.size()));
    // "é" (C3 A9) becomes "É" (C3 89), both two bytes, so the mixed result keeps its length as
    // well.
    EXPECT_EQ(upperMixed.substr(ascii.size(), 2), "\xC3\x89");
}

TEST(UnicodeUTF8StrUpper, MeasuresWithoutABuffer) {
    for (const UpperCase &c : kUpperCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(QLIBCUnicodeUTF8StrUpper(c.in, nullptr, 0), static_cast<int>(std::strlen(c.upper)));
    }
}

TEST(UnicodeUTF8StrUpper, WorksInPlaceWhenTheResultFits) {
    char text[32] = "stra\xC3\x9F" "e";
    // The result needs 7 bytes, as many as the input, since the 2-byte "ß" becomes "SS". It
    // therefore fits in the array it is read from.
    EXPECT_EQ(QLIBCUnicodeUTF8StrUpper(text, text, sizeof text), 7);
    EXPECT_STREQ(text, "STRASSE");
}

TEST(UnicodeUTF8StrUpper, ResultNeedsRoomForItsTerminator) {
    const std::string upper = "STRASSE";
    const int length = static_cast<int>(upper.size());
    char out[16];

    // length + 1 holds exactly the result and its terminator.
    ASSERT_EQ(QLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", out, length + 1), length);
    EXPECT_EQ(out, upper);

    std::strcpy(out, "stale");
    // Cleared first, so the BUFFER_TOO_SMALL checked below can only come from this call.
    QLIBCErrSet(0, nullptr, 0);
    // The call still returns 7, the length without the terminator, so a caller learns the size it
    // needs.
    EXPECT_EQ(QLIBCUnicodeUTF8StrUpper("stra\xC3\x9F" "e", out, length), length);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BUFFER_TOO_SMALL);
}

TEST(UnicodeUTF8StrUpper, RejectsInvalidUtf8AndLeavesTheBuffer) {
    // Truncated sequence, stray continuation byte, a byte never used, an
    // overlong slash, an encoded surrogate, a code point above U+10FFFF.
    const char *const invalid[] = {"ab\xC3", "\x80x", "a\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const char *text : invalid) {
        // Seeded with "kept" to show that a refused text writes nothing.
        char out[16] = "kept";
        EXPECT_EQ(QLIBCUnicodeUTF8StrUpper(text, out, sizeof out), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_CONVERSION);
        EXPECT_STREQ(out, "kept");
    }
}

TEST(UnicodeUTF8StrUpper, RejectsBadArguments) {
    char out[8];
    EXPECT_EQ(QLIBCUnicodeUTF8StrUpper(nullptr, out, sizeof out), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // A negative size is an argument error, like a null input.
    EXPECT_EQ(QLIBCUnicodeUTF8StrUpper("a", out, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // A null buffer is only for measuring, with size 0; with size 4 it is an argument error.
    EXPECT_EQ(QLIBCUnicodeUTF8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // The error's file field holds the operation's name, not a source path.
    EXPECT_STREQ(QLIBCErrGetFile(), "unicode_utf8_str_upper");
}

}  // namespace
