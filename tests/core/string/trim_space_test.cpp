#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

struct TrimCase {
    const char *input;
    const char *expected;
};

constexpr TrimCase kTrimCases[] = {
    {"  abc  ", "abc"},
    {"\t\r\n abc \n\r\t", "abc"},
    {"a b\tc", "a b\tc"},
    {"\vabc\f", "\vabc\f"},            // vertical tab and form feed are not blanks
    {" \v abc ", "\v abc"},
    {"\"abc\"", "abc"},
    {"  \" a b \"\n", " a b "},          // blanks inside the quotes stay
    {"\"\"x\"\"", "\"x\""},             // only one pair of quotes goes
    {"\"", "\""},                       // a lone quote is not a pair
    {"  \"  ", "\""},
    {"\"\"", ""},
    {"\"abc", "\"abc"},
    {"abc\"", "abc\""},
    {" \t\r\n ", ""},
    {"", ""},
};

// Copies a case into a buffer of its own, exactly as large as the text.
std::vector<char> Buffer(const char *text) { return std::vector<char>(text, text + std::strlen(text) + 1); }

TEST(StrTrimSpace, InPlace) {
    for (const TrimCase &c : kTrimCases) {
        SCOPED_TRACE(testing::Message() << "input=[" << c.input << "]");
        std::vector<char> buf = Buffer(c.input);
        EXPECT_EQ(QLIBCStrTrimSpace(buf.data(), nullptr), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(buf.data(), c.expected);

        std::vector<char> same = Buffer(c.input);
        EXPECT_EQ(QLIBCStrTrimSpace(same.data(), same.data()), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(same.data(), c.expected);
    }
}

TEST(StrTrimSpace, IntoSeparateBufferLeavesInput) {
    for (const TrimCase &c : kTrimCases) {
        SCOPED_TRACE(testing::Message() << "input=[" << c.input << "]");
        std::vector<char> in = Buffer(c.input);
        std::vector<char> out(in.size(), 'X');
        EXPECT_EQ(QLIBCStrTrimSpace(in.data(), out.data()), static_cast<int>(std::strlen(c.expected)));
        EXPECT_STREQ(out.data(), c.expected);
        EXPECT_STREQ(in.data(), c.input);
    }
}

TEST(StrTrimSpace, OverlappingOutputIsRefused) {
    const std::string text = "  \"value\"  ";
    const size_t len = text.size();
    // Input placed in the middle of a larger block, so that outputs on both
    // sides of it are inside the block.
    std::vector<char> block(3 * (len + 1), '\0');
    char *in = block.data() + len + 1;
    const std::vector<char *> overlapping = {in + 1, in + len / 2, in + len, in - len, in - 1};
    for (char *out : overlapping) {
        SCOPED_TRACE(testing::Message() << "offset=" << (out - in));
        std::memcpy(in, text.c_str(), len + 1);
        ResetError();
        EXPECT_EQ(QLIBCStrTrimSpace(in, out), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_trim_space");
        EXPECT_EQ(std::string(in), text);
    }
}

TEST(StrTrimSpace, AdjacentOutputsAreAccepted) {
    const std::string text = "  \"value\"  ";
    const size_t len = text.size();
    std::vector<char> block(3 * (len + 1), '\0');
    char *in = block.data() + len + 1;
    for (char *out : {in + len + 1, in - len - 1}) {
        std::memcpy(in, text.c_str(), len + 1);
        EXPECT_EQ(QLIBCStrTrimSpace(in, out), 5);
        EXPECT_STREQ(out, "value");
    }
}

TEST(StrTrimSpace, NullInputIsRefused) {
    char out[8];
    ResetError();
    EXPECT_EQ(QLIBCStrTrimSpace(nullptr, out), -1);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_trim_space");
}

}  // namespace
