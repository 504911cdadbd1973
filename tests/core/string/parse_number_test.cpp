/*
 * Tests qlib::ParseNumber and qlib::ParseLeadingNumber, which turn text into an integer of the
 * given type within [min, max], or std::nullopt. ParseNumber takes only whole text: an optional
 * minus sign and digits of the base, with no blanks, plus sign, prefix or trailing bytes.
 * ParseLeadingNumber reads like atoi, skipping leading blanks, taking a sign and stopping at the
 * first non-digit. It refuses values that do not fit rather than wrapping them. Without a range,
 * both are bounded by their type, and ParseNumber takes a base as a fourth argument.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "qlib/str.h"

namespace {

struct WholeCase {
    const char *text;
    long long min;
    long long max;
    std::optional<long long> expected;
};

// The edges of the 32- and 64-bit ranges are tried from both sides. "-0" reads as 0 and fits a
// range starting at 0, while "-1" does not.
constexpr WholeCase kWholeCases[] = {
    {"0", 0, 10, 0},
    {"21", 1, 65535, 21},
    {"65535", 1, 65535, 65535},
    {"007", 0, 10, 7},
    {"-5", -10, 10, -5},
    {"-0", 0, 10, 0},
    {"65536", 1, 65535, std::nullopt},               // above the range
    {"0", 1, 65535, std::nullopt},                   // below it
    {"-1", 0, 10, std::nullopt},
    {"2147483648", INT_MIN, INT_MAX, std::nullopt},  // one past a 32-bit int
    {"-2147483649", INT_MIN, INT_MAX, std::nullopt},
    {"-2147483648", INT_MIN, INT_MAX, INT_MIN},
    {"2147483647", INT_MIN, INT_MAX, INT_MAX},
    {"9223372036854775807", LLONG_MIN, LLONG_MAX, LLONG_MAX},
    {"9223372036854775808", LLONG_MIN, LLONG_MAX, std::nullopt},
    {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
    {"99999999999999999999999999", LLONG_MIN, LLONG_MAX, std::nullopt},
    {"", 0, 10, std::nullopt},
    {"-", -10, 10, std::nullopt},
    {"+5", 0, 10, std::nullopt},  // no plus sign
    {" 5", 0, 10, std::nullopt},  // no blanks before
    {"5 ", 0, 10, std::nullopt},  // nor after
    {"5x", 0, 10, std::nullopt},  // no trailing junk
    {"0x5", 0, 10, std::nullopt},
    {"5.0", 0, 10, std::nullopt},
    {"1e3", 0, 10000, std::nullopt},
};

TEST(ParseNumber, WholeDecimalTextWithinTheRange) {
    for (const WholeCase &c : kWholeCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qlib::ParseNumber<long long>(c.text, c.min, c.max), c.expected);
    }
}

TEST(ParseNumber, NarrowTypesAreBoundedByTheirOwnRangeByDefault) {
    EXPECT_EQ(qlib::ParseNumber<int>("2147483647"), INT_MAX);
    EXPECT_EQ(qlib::ParseNumber<int>("2147483648"), std::nullopt);
    EXPECT_EQ(qlib::ParseNumber<int>("-2147483648"), INT_MIN);
    EXPECT_EQ(qlib::ParseNumber<int16_t>("32768"), std::nullopt);
    EXPECT_EQ(qlib::ParseNumber<uint8_t>("255"), 255);
    EXPECT_EQ(qlib::ParseNumber<uint8_t>("256"), std::nullopt);
}

TEST(ParseNumber, UnsignedTypesTakeTheirWholeRangeAndNoSign) {
    EXPECT_EQ(qlib::ParseNumber<uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(qlib::ParseNumber<uint64_t>("18446744073709551616"), std::nullopt);
    // An unsigned type refuses a minus sign outright rather than wrapping -1 to its maximum.
    EXPECT_EQ(qlib::ParseNumber<uint64_t>("-1"), std::nullopt);
    EXPECT_EQ(qlib::ParseNumber<unsigned>("4294967296"), std::nullopt);
    // A range starting at 1 lets 10737418240, which is above 32 bits, through and refuses 0.
    EXPECT_EQ(qlib::ParseNumber<uint64_t>("10737418240", 1, UINT64_MAX), 10737418240ULL);
    EXPECT_EQ(qlib::ParseNumber<uint64_t>("0", 1, UINT64_MAX), std::nullopt);
}

TEST(ParseNumber, OtherBases) {
    EXPECT_EQ(qlib::ParseNumber<uint32_t>("0101A8C0", 0, UINT32_MAX, 16), 0x0101A8C0u);
    EXPECT_EQ(qlib::ParseNumber<uint32_t>("ff", 0, UINT32_MAX, 16), 0xFFu);
    EXPECT_EQ(qlib::ParseNumber<uint32_t>("1FFFFFFFF", 0, UINT32_MAX, 16), std::nullopt);
    // In base 16 the "0x" prefix is not taken, and base 1 is refused whatever the text.
    EXPECT_EQ(qlib::ParseNumber<uint32_t>("0x10", 0, UINT32_MAX, 16), std::nullopt);
    EXPECT_EQ(qlib::ParseNumber<int>("10", 0, 100, 1), std::nullopt);  // no such base
}

struct LeadingCase {
    const char *text;
    long long min;
    long long max;
    std::optional<long long> expected;
};

// For texts whose number fits, the results are those of atoi.
constexpr LeadingCase kLeadingCases[] = {
    {"1244", INT_MIN, INT_MAX, 1244},
    {"  \t+1244", INT_MIN, INT_MAX, 1244},
    {"\n-17abc", INT_MIN, INT_MAX, -17},
    {"1244-beta", INT_MIN, INT_MAX, 1244},
    {"12 34", INT_MIN, INT_MAX, 12},
    {"abc", INT_MIN, INT_MAX, 0},  // no leading digits
    {"", INT_MIN, INT_MAX, 0},
    {"-", INT_MIN, INT_MAX, 0},
    {"+-5", INT_MIN, INT_MAX, 0},
    {"- 5", INT_MIN, INT_MAX, 0},
    {"2147483647", INT_MIN, INT_MAX, INT_MAX},
    {"-2147483648", INT_MIN, INT_MAX, INT_MIN},
    {"2147483648", INT_MIN, INT_MAX, std::nullopt},  // refused, not wrapped
    {"99999999999x", INT_MIN, INT_MAX, std::nullopt},
    {"-99999999999999999999999", INT_MIN, INT_MAX, std::nullopt},
    {"-9223372036854775808", LLONG_MIN, LLONG_MAX, LLONG_MIN},
    {"9223372036854775808", LLONG_MIN, LLONG_MAX, std::nullopt},
    {"5", 10, 20, std::nullopt},
};

TEST(ParseLeadingNumber, ReadsLikeAtoiButRefusesWhatDoesNotFit) {
    for (const LeadingCase &c : kLeadingCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qlib::ParseLeadingNumber<long long>(c.text, c.min, c.max), c.expected);
        // atoi is compared only for accepted cases inside the int range, where its result is
        // defined.
        if (c.expected && c.min == INT_MIN && c.max == INT_MAX) {
            EXPECT_EQ(*c.expected, std::atoi(c.text));
        }
    }
    // 4294967297 is 2^32 + 1. Wrapped to 32 bits it would read as 1, but it is refused.
    EXPECT_EQ(qlib::ParseLeadingNumber<int>("4294967297"), std::nullopt);
}

TEST(ParseLeadingNumber, StopsAtTheViewsEnd) {
    const std::string text = "12345";
    // The views end before the text's own NUL: "123" reads 123 and "23" from offset 1 reads 23, so
    // neither call reads past the view.
    EXPECT_EQ(qlib::ParseLeadingNumber<int>(std::string_view(text).substr(0, 3)), 123);
    EXPECT_EQ(qlib::ParseNumber<int>(std::string_view(text).substr(1, 2)), 23);
}

}  // namespace
