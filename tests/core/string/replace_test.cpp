/*
 * Tests QLIBCStrReplace, which replaces the first occurrence of a search text. It writes either
 * into a separate output or, when the output is null, inside the source buffer. It also tests
 * QLIBCStrRemove, which deletes the first occurrence. The shared kCases table drives both modes,
 * and RuleSize gives the output size the function demands. The result is 1 when a replacement was
 * made, 0 when the text was not found, and -1 on refusal, with the error recorded under
 * str_replace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

// The size the replacement rule asks the output to hold.
int RuleSize(const std::string &src, const std::string &oldText, const std::string &newText) {
    // For "a-b", "-" and "<->" this is 3 + 3 - 1 + 1 = 6, room for "a<->b" and its terminator. The
    // function demands this size even when the text is absent.
    return static_cast<int>(src.size() + newText.size() - oldText.size() + 1);
}

std::vector<char> Buffer(const std::string &text, size_t cb) {
    // The 'X' filler makes a missing terminator or a stray write visible. cb must be at least
    // text.size() + 1 for the memcpy to stay inside the vector.
    std::vector<char> buf(cb, 'X');
    std::memcpy(buf.data(), text.c_str(), text.size() + 1);
    return buf;
}

struct ReplaceCase {
    std::string src;
    std::string oldText;
    std::string newText;
    int result;
    std::string expected;
};

// The cases cover the first of several occurrences, growth, deletion at the end, and no occurrence
// (result 0, output an unchanged copy). The last case matches the whole source and leaves the
// empty string.
const std::vector<ReplaceCase> kCases = {
    {"one two one", "one", "1", 1, "1 two one"},
    {"a-b", "-", "<->", 1, "a<->b"},
    {"prefix.conf", ".conf", "", 1, "prefix"},
    {"abc", "x", "yz", 0, "abc"},
    {"abc", "abc", "", 1, ""},
};

TEST(StrReplace, IntoSeparateBuffer) {
    for (const ReplaceCase &c : kCases) {
        SCOPED_TRACE(c.src + " / " + c.oldText);
        std::vector<char> src = Buffer(c.src, c.src.size() + 1);
        std::vector<char> out(static_cast<size_t>(RuleSize(c.src, c.oldText, c.newText)), 'X');
        EXPECT_EQ(QLIBCStrReplace(src.data(), c.oldText.c_str(), c.newText.c_str(), out.data(),
                                  static_cast<int>(out.size())),
                  c.result);
        EXPECT_EQ(std::string(out.data()), c.expected);
        EXPECT_EQ(std::string(src.data()), c.src);
    }
}

TEST(StrReplace, InPlace) {
    for (const ReplaceCase &c : kCases) {
        SCOPED_TRACE(c.src + " / " + c.oldText);
        // In place, the buffer must both hold the source and meet the size rule, so the larger of
        // the two is taken. For example, "prefix.conf" needs 12 bytes while the rule asks only 11
        // + 0 - 5 + 1 = 7.
        const int cb = std::max(RuleSize(c.src, c.oldText, c.newText), static_cast<int>(c.src.size() + 1));
        std::vector<char> src = Buffer(c.src, static_cast<size_t>(cb));
        EXPECT_EQ(QLIBCStrReplace(src.data(), c.oldText.c_str(), c.newText.c_str(), nullptr, cb), c.result);
        EXPECT_EQ(std::string(src.data()), c.expected);
    }
}

TEST(StrReplace, OutputOneByteTooSmallFailsEvenWithoutOccurrence) {
    for (const ReplaceCase &c : kCases) {
        SCOPED_TRACE(c.src + " / " + c.oldText);
        // One byte below the rule is refused for every case, including "abc" with "x", where
        // nothing would be replaced.
        const int cb = RuleSize(c.src, c.oldText, c.newText) - 1;
        std::vector<char> src = Buffer(c.src, c.src.size() + 1);
        // std::max keeps the vector non-empty when the rule minus one is 0, as for "abc" replaced
        // by the empty string.
        std::vector<char> out(static_cast<size_t>(std::max(cb, 1)), 'X');
        ResetError();
        EXPECT_EQ(QLIBCStrReplace(src.data(), c.oldText.c_str(), c.newText.c_str(), out.data(), cb), -1);
        ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_replace");
        EXPECT_EQ(std::string(src.data()), c.src);
    }
}

TEST(StrReplace, UnchangedCopyMustFitTheOutput) {
    // A searched text longer than the source passes the size rule with a
    // tiny output, but the unchanged source does not fit there.
    char src[] = "ab";
    std::vector<char> out(1, 'X');
    ResetError();
    EXPECT_EQ(QLIBCStrReplace(src, "abcdef", "", out.data(), 1), -1);
    ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_replace");
    // Even when refused, the call writes a terminator at the start of the output.
    EXPECT_EQ(out[0], '\0');
}

TEST(StrReplace, ReplacementTakenFromTheSourceItself) {
    char buf[32] = "abc-def";
    // The new text points into buf itself, at "def" from offset 4. The result shows that the
    // replacement is taken as it was before the buffer changed.
    EXPECT_EQ(QLIBCStrReplace(buf, "-", buf + 4, nullptr, sizeof buf), 1);
    EXPECT_STREQ(buf, "abcdefdef");
}

TEST(StrReplace, NullArgumentsAreRefused) {
    char src[] = "abc";
    char out[8];
    for (auto [s, o, n] : {std::tuple<char *, const char *, const char *>{nullptr, "a", "b"},
                           {src, nullptr, "b"},
                           {src, "a", nullptr}}) {
        ResetError();
        EXPECT_EQ(QLIBCStrReplace(s, o, n, out, sizeof out), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_replace");
    }
}

TEST(StrRemove, RemovesTheFirstOccurrenceOnly) {
    char path[] = "/share//dir/";
    // Only the leading slash goes and the later double slash stays. A null output makes the edit
    // happen in path itself.
    EXPECT_EQ(QLIBCStrRemove(path, "/", nullptr, sizeof path), 1);
    EXPECT_STREQ(path, "share//dir/");
    char out[16];
    // Without an occurrence the result is 0, and out receives an unchanged copy.
    EXPECT_EQ(QLIBCStrRemove(path, "#", out, sizeof out), 0);
    EXPECT_STREQ(out, "share//dir/");
}

}  // namespace
