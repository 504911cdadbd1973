/*
 * Tests QLIBCStrBackslashEscape, which puts a backslash before every byte so that sh reads the
 * text back unchanged. Escape sizes its output at twice the input plus one. ShellEcho runs printf
 * through popen to show what sh makes of the escaped word.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

std::string Escape(const std::string &text) {
    std::vector<char> out(2 * text.size() + 1, 'X');
    EXPECT_EQ(QLIBCStrBackslashEscape(text.c_str(), out.data(), static_cast<int>(out.size())), 0);
    return out.data();
}

// What the shell makes of `word` as one argument of printf.
std::string ShellEcho(const std::string &word) {
    // The escaped word is added to the command as it is, so sh alone decides how its quotes, $ and
    // ; are read.
    const std::string command = "printf '%s' " + word;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "popen failed";
        return {};
    }
    std::string output;
    char chunk[256];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return output;
}

TEST(StrBackslashEscape, EveryByteGetsABackslash) {
    EXPECT_EQ(Escape("ab"), "\\a\\b");
    EXPECT_EQ(Escape(""), "");
    EXPECT_EQ(Escape("\\"), "\\\\");
}

TEST(StrBackslashEscape, ShellSeesTheTextLiterally) {
    for (const std::string text : {"plain", "two words", "a;b|c&d", "$(id) `id` $HOME", "'\"*?[x]~#<>",
                                   "-n", "back\\slash"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ShellEcho(Escape(text)), text);
    }
}

TEST(StrBackslashEscape, StopsWhenThePairAndTerminatorDoNotFit) {
    std::vector<char> out(6, 'X');  // "abc" needs 7 bytes
    ResetError();
    EXPECT_EQ(QLIBCStrBackslashEscape("abc", out.data(), static_cast<int>(out.size())), -1);
    ExpectError(QLIB_ERR_BUFFER_TOO_SMALL, "str_backslash_escape");
    // The pairs that fit are written before the failure. The two pairs and a NUL take 5 bytes, and
    // the third pair would need bytes 4 and 5 plus a terminator at 6.
    EXPECT_STREQ(out.data(), "\\a\\b");
}

TEST(StrBackslashEscape, NullArgumentsAreRefused) {
    char out[8];
    for (auto [in, o] : {std::pair<const char *, char *>{nullptr, out}, {"x", nullptr}}) {
        ResetError();
        EXPECT_EQ(QLIBCStrBackslashEscape(in, o, sizeof out), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_backslash_escape");
    }
}

}  // namespace
