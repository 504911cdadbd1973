/*
 * Tests QLIBCStrNextToken, which cuts the next run of non-delimiter bytes out of the text at a
 * cursor, ends it with a NUL, and moves the cursor past the delimiter that followed. Runs of
 * delimiters are skipped, so no empty token comes back. When none is left it returns null and sets
 * the cursor to null, which AllTokens checks after its loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

std::vector<std::string> AllTokens(std::string text, const char *delim) {
    std::vector<std::string> tokens;
    // text is a copy taken by value, so the NULs the call writes land in the copy.
    char *cursor = text.data();
    while (const char *token = QLIBCStrNextToken(&cursor, delim)) {
        tokens.emplace_back(token);
    }
    EXPECT_EQ(cursor, nullptr);
    return tokens;
}

TEST(StrNextToken, SkipsEmptyTokens) {
    struct Case {
        const char *text;
        const char *delim;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"a,,b", ",", {"a", "b"}},
        {",,a,", ",", {"a"}},
        {"  one two\tthree  ", " \t", {"one", "two", "three"}},
        {"word", ",", {"word"}},
        {",,,", ",", {}},
        {"", ",", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "text=[" << c.text << "]");
        EXPECT_EQ(AllTokens(c.text, c.delim), c.tokens);
    }
}

TEST(StrNextToken, CutsTheTextAndAdvancesTheCursor) {
    char text[] = "key=value";
    char *cursor = text;
    EXPECT_EQ(QLIBCStrNextToken(&cursor, "="), text);
    EXPECT_STREQ(text, "key");
    EXPECT_EQ(cursor, text + 4);
}

TEST(StrNextToken, NullCursorEndsTheScan) {
    char *cursor = nullptr;
    EXPECT_EQ(QLIBCStrNextToken(&cursor, ","), nullptr);
    string_test::ResetError();
    // A null cursor ends the scan quietly, but a null pointer to the cursor is a bad argument.
    EXPECT_EQ(QLIBCStrNextToken(nullptr, ","), nullptr);
    string_test::ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_next_token");
}

}  // namespace
