/*
 * Tests QLIBCUnicodeStrUTF8ToCP, which converts UTF-8 text into the code page with a given number.
 * It also tests QLIBCUnicodeCodePageValueParse, which maps a kind and a language code to such a
 * number. Number 0 copies the text unchanged, number 1 gives UTF-16 with a byte order mark, and
 * the numbers from 2 up to below QLIB_CODEPAGE_COUNT select legacy code pages. The converter
 * returns the output length without a terminator and writes the text only when the terminator fits
 * too. A bad number, a null text or unconvertible input gives -1 with an error code. The parser
 * returns -1 for an unknown language and leaves the error record as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qlib/error.h"
#include "qlib/unicode.h"
#include "test_support/temp_dir.h"

namespace {

// Keeps exactly the returned length, so the embedded zero bytes of UTF-16 survive. A failure
// becomes "<failed>" so that the comparison shows it.
std::string ToCodePage(int number, const char *text) {
    char out[64];
    const int length = QLIBCUnicodeStrUTF8ToCP(number, text, out, sizeof out);
    if (length < 0) {
        return "<failed>";
    }
    return std::string(out, static_cast<size_t>(length));
}

struct Sample {
    int number;
    const char *text;
    const char *bytes;
};

// One telling character per converter, with its byte(s) in that code page.
constexpr Sample kSamples[] = {
    {2, "\xC3\xA9", "\x82"},                 // é, DOS 437
    {3, "\xCE\xA9", "\x97"},                 // Ω, DOS 737
    {4, "\xC3\xA9", "\x82"},                 // é, DOS 850
    {5, "\xC5\x82", "\x88"},                 // ł, DOS 852
    {6, "\xC4\x9F", "\xA7"},                 // ğ, DOS 857
    {7, "\xC3\x9E", "\x8D"},                 // Þ, DOS 861
    {8, "\xD0\xAF", "\x9F"},                 // Я, DOS 866
    {9, "\xE6\x97\xA5", "\x93\xFA"},         // 日, Shift-JIS
    {10, "\xE4\xB8\xAD", "\xD6\xD0"},        // 中, GBK
    {11, "\xED\x95\x9C", "\xC7\xD1"},        // 한, cp949
    {12, "\xE4\xB8\xAD", "\xA4\xA4"},        // 中, Big5
    {13, "\xC5\x82", "\xB3"},                // ł, windows-1250
    {14, "\xD0\xAF", "\xDF"},                // Я, windows-1251
    {15, "\xE2\x82\xAC", "\x80"},            // €, windows-1252
    {16, "\xCE\xA9", "\xD9"},                // Ω, windows-1253
    {17, "\xC4\x9F", "\xF0"},                // ğ, windows-1254
    {18, "\xD8\xA8", "\xC8"},                // ب, windows-1256
    {19, "\xE2\x82\xAC", "\xDB"},            // €, Mac Roman
    {20, "\xCE\xA9", "\xBF"},                // Ω, Mac Greek
    {23, "\xC4\x9F", "\xDB"},                // ğ, Mac Turkish
    {25, "\xD0\xAF", "\x9F"},                // Я, Mac Cyrillic
    {26, "\xE6\x97\xA5", "\x93\xFA"},        // 日, Shift-JIS
    {27, "\xE4\xB8\xAD", "\xD6\xD0"},        // 中, EUC-CN
    {28, "\xED\x95\x9C", "\xC7\xD1"},        // 한, EUC-KR
    {29, "\xE4\xB8\xAD", "\xA4\xA4"},        // 中, Big5
    {32, "\xC3\xA9", "\x8E"},                // é, Mac Roman
    {31, "\xD0\xAF", "\x9F"},                // Я, Mac Cyrillic
    {33, "\xCE\xA9", "\xBF"},                // Ω, Mac Greek
    {34, "\xC4\x9F", "\xDB"},                // ğ, Mac Turkish
    {35, "\xD8\xA8", "\xC8"},                // ب, Arabic letters as in ISO 8859-6
};

TEST(UnicodeStrUTF8ToCP, ConvertsIntoTheCodePage) {
    for (const Sample &s : kSamples) {
        SCOPED_TRACE(s.number);
        // Comparing as strings also checks the length, so an extra or a missing byte fails the
        // case.
        EXPECT_EQ(ToCodePage(s.number, s.text), s.bytes);
    }
}

TEST(UnicodeStrUTF8ToCP, EveryLegacyCodePageKeepsAscii) {
    // Starts at 2 because 0 copies unchanged and 1 is UTF-16, whose output for ASCII is not the
    // same bytes.
    for (int number = 2; number < QLIB_CODEPAGE_COUNT; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(ToCodePage(number, "Share 09-Az"), "Share 09-Az");
    }
}

TEST(UnicodeStrUTF8ToCP, NumberZeroCopiesUnchanged) {
    // Not even checked for UTF-8.
    EXPECT_EQ(ToCodePage(0, "\xC3\xA9t\xC3\xA9 \xFF"), "\xC3\xA9t\xC3\xA9 \xFF");
    char text[16] = "in place";
    // For number 0 the input and output may be the same buffer, and the result is the length 8 of
    // "in place".
    EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(0, text, text, sizeof text), 8);
    EXPECT_STREQ(text, "in place");
}

TEST(UnicodeStrUTF8ToCP, Utf16StartsEveryTextWithAByteOrderMark) {
    const std::string first = ToCodePage(1, "A\xC3\xA9");
    // Two bytes of mark plus two bytes for each of the two characters make 6. Either byte order is
    // accepted.
    ASSERT_EQ(first.size(), 6u);
    const bool little = first.compare(0, 4, "\xFF\xFE" "A\0", 4) == 0 && first.compare(4, 2, "\xE9\0", 2) == 0;
    const bool big = first.compare(0, 4, "\xFE\xFF\0A", 4) == 0 && first.compare(4, 2, "\0\xE9", 2) == 0;
    EXPECT_TRUE(little || big);
    // The cached converter starts afresh for the next text.
    EXPECT_EQ(ToCodePage(1, "A\xC3\xA9"), first);
}

TEST(UnicodeStrUTF8ToCP, MissingCharactersAreSubstituted) {
    // Code page 15 lacks the middle character, so it becomes a single substitute byte instead of a
    // failure. The letters around it keep their places.
    const std::string converted = ToCodePage(15, "a\xE6\x97\xA5z");
    ASSERT_EQ(converted.size(), 3u);
    EXPECT_EQ(converted.front(), 'a');
    EXPECT_EQ(converted.back(), 'z');
    EXPECT_NE(converted[1], 'a');
}

TEST(UnicodeStrUTF8ToCP, ShortBufferGetsTheEmptyStringAndTheLength) {
    char out[8] = "stale";
    // "日本" in Shift-JIS takes four bytes: room for them but not the terminator.
    EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(9, "\xE6\x97\xA5\xE6\x9C\xAC", out, 4), 4);
    // With no room for the terminator, the output becomes the empty string but the result still
    // reports 4, so the caller can size a new buffer.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(9, "\xE6\x97\xA5\xE6\x9C\xAC", out, 5), 4);
    EXPECT_STREQ(out, "\x93\xFA\x96\x7B");
    // A null output with size 0 only measures the text.
    EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(9, "\xE6\x97\xA5\xE6\x9C\xAC", nullptr, 0), 4);
}

TEST(UnicodeStrUTF8ToCP, Failures) {
    struct Failure {
        int number;
        const char *text;
        int code;
    };
    // Numbers on both sides of the valid range and a null text give QLIB_ERR_BAD_ARGUMENT, and
    // input that cannot be converted gives QLIB_ERR_CONVERSION. In every case the output keeps its
    // old content.
    const Failure failures[] = {
        {QLIB_CODEPAGE_COUNT, "a", QLIB_ERR_BAD_ARGUMENT},
        {-1, "a", QLIB_ERR_BAD_ARGUMENT},
        {15, nullptr, QLIB_ERR_BAD_ARGUMENT},
        {15, "bad\xC3", QLIB_ERR_CONVERSION},
        {1, "\xED\xA0\x80", QLIB_ERR_CONVERSION},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.number);
        char out[8] = "kept";
        EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(f.number, f.text, out, sizeof out), -1);
        EXPECT_EQ(QLIBCErrGet(), f.code);
        EXPECT_STREQ(out, "kept");
    }
    // A null output with a nonzero size is refused, unlike the measuring call with size 0.
    EXPECT_EQ(QLIBCUnicodeStrUTF8ToCP(15, "a", nullptr, 4), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

struct LanguageCase {
    const char *language;
    int windows;  // kinds 1 and 4
    int oem;      // kind 2
    int mac;      // kind 3
};

// utf8 maps to 0, the unchanged copy, for every kind. The listed Western European languages share
// one Windows page and one Mac page; among them only enu has a different OEM page.
constexpr LanguageCase kLanguageCases[] = {
    {"utf8", 0, 0, 0},    {"enu", 15, 2, 32},   {"fre", 15, 4, 32},   {"ger", 15, 4, 32},
    {"ita", 15, 4, 32},   {"spn", 15, 4, 32},   {"ptb", 15, 4, 32},   {"dan", 15, 4, 32},
    {"nor", 15, 4, 32},   {"sve", 15, 4, 32},   {"nld", 15, 4, 32},   {"ptg", 15, 4, 32},
    {"cht", 12, 12, 29},  {"chs", 10, 10, 27},  {"jpn", 9, 9, 26},    {"krn", 11, 11, 28},
    {"rus", 14, 8, 31},   {"plk", 13, 5, 30},   {"hun", 13, 5, 30},   {"csy", 13, 5, 30},
    {"trk", 17, 6, 34},   {"ara", 18, 18, 35},
};

TEST(UnicodeCodePageValueParse, MapsLanguagesPerKind) {
    for (const LanguageCase &c : kLanguageCases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(1, c.language), c.windows);
        // Kinds 1 and 4 must give the same number for every language.
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(4, c.language), c.windows);
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(2, c.language), c.oem);
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(3, c.language), c.mac);
    }
}

TEST(UnicodeCodePageValueParse, IgnoresCase) {
    // Language codes are matched without regard to case.
    EXPECT_EQ(QLIBCUnicodeCodePageValueParse(2, "RUS"), 8);
    EXPECT_EQ(QLIBCUnicodeCodePageValueParse(1, "Utf8"), 0);
}

TEST(UnicodeCodePageValueParse, UnknownLanguageLeavesNoCode) {
    // An earlier error is planted so the test can tell that an unknown language leaves the error
    // record untouched.
    QLIBCErrSet(0x1234, "earlier", 7);
    // Near misses, such as a shorter, longer or hyphenated code and the empty string, are all
    // unknown.
    for (const char *language : {"", "xyz", "en", "enus", "utf-8"}) {
        SCOPED_TRACE(language);
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(1, language), -1);
        EXPECT_EQ(QLIBCErrGet(), 0x1234);
    }
}

TEST(UnicodeCodePageValueParse, BadKindIsLogged) {
    test_support::TempDir root;
    std::filesystem::create_directories(root.Path("var/log"));
    // UPDATER_ROOT points the library's log at the temporary root, where var/log must already
    // exist.
    test_support::ScopedEnv env("UPDATER_ROOT", root.path());
    // Kinds outside 1 to 4 are refused, and the bad kind appears in the log line, as checked below
    // for 5 and -1.
    for (int kind : {0, 5, -1}) {
        EXPECT_EQ(QLIBCUnicodeCodePageValueParse(kind, "enu"), -1);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    }
    // A null language is also refused with QLIB_ERR_BAD_ARGUMENT, unlike an unknown one.
    EXPECT_EQ(QLIBCUnicodeCodePageValueParse(1, nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    const std::string messages = test_support::ReadFile(root.Path("var/log/messages"));
    EXPECT_NE(messages.find("err: unicode_code_page_value_parse:"), std::string::npos);
    EXPECT_NE(messages.find(" Bad parameter (5).\n"), std::string::npos);
    EXPECT_NE(messages.find(" Bad parameter (-1).\n"), std::string::npos);
}

}  // namespace
