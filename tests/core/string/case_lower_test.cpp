/*
 * Tests QLIBCStrCaseLower, which lowers the ASCII letters A to Z, leaves every other byte as it
 * is, and returns the buffer it wrote. With a null output and size 0 it works in place; given an
 * output buffer, it leaves the input alone. An output with no room for the terminator fails with
 * QLIB_ERR_BUFFER_TOO_SMALL.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

struct LowerCase {
    const char *input;
    const char *lowered;
};

// The second case mixes in @, [, ` and {, the bytes just outside A to Z and a to z, which must not
// change.
constexpr LowerCase kCases[] = {
    {"ABCXYZ", "abcxyz"},
    {"MiXeD Case 123_@[`{", "mixed case 123_@[`{"},
    {"\xC3\x84RGER", "\xC3\x84rger"},  // bytes beyond ASCII stay as they are
    {"", ""},
};

TEST(StrCaseLower, InPlace) {
    for (const LowerCase &c : kCases) {
        SCOPED_TRACE(c.input);
        std::vector<char> buf(c.input, c.input + std::strlen(c.input) + 1);
        EXPECT_EQ(QLIBCStrCaseLower(buf.data(), 0, nullptr, 0), buf.data());
        EXPECT_STREQ(buf.data(), c.lowered);
    }
}

TEST(StrCaseLower, IntoSeparateBuffer) {
    for (const LowerCase &c : kCases) {
        SCOPED_TRACE(c.input);
        std::vector<char> in(c.input, c.input + std::strlen(c.input) + 1);
        std::vector<char> out(in.size(), 'X');
        EXPECT_EQ(QLIBCStrCaseLower(in.data(), 0, out.data(), static_cast<int>(out.size())), out.data());
        EXPECT_STREQ(out.data(), c.lowered);
        EXPECT_STREQ(in.data(), c.input);
    }
}

TEST(StrCaseLower, OutputWithoutRoomForTheTerminatorFails) {
    char in[] = "UPPER";
    std::vector<char> out(std::strlen(in), 'X');
    ResetError();
    EXPECT_EQ(QLIBCStrCaseLower(in, 0, out.data(), static_cast<int>(out.size())), nullptr);
    ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_case_lower");
    // On failure the output still gets a NUL at its start, so it reads as empty text.
    EXPECT_EQ(out[0], '\0');
    EXPECT_STREQ(in, "UPPER");
}

TEST(StrCaseLower, NullInputIsRefused) {
    char out[8];
    ResetError();
    EXPECT_EQ(QLIBCStrCaseLower(nullptr, 0, out, sizeof out), nullptr);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_case_lower");
}

}  // namespace
