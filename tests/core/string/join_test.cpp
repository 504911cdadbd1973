/*
 * Tests QLIBStrJoin, which joins the non-null entries of an array with a separator into a buffer
 * passed by pointer together with its size. Null entries are skipped and add no separator. A null
 * or too small buffer comes back with a size of exactly NeededSize, while a larger one is kept and
 * cleared past the text. Bad parameters, and an array holding only nulls, give -1 with
 * QLIB_ERR_BAD_ARGUMENT and a line in the log read through LogCapture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::LogCapture;
using string_test::ResetError;

// The size the join asks for: every present entry with one separator, plus
// the terminator.
int NeededSize(const std::vector<const char *> &entries, const char *sep) {
    // A separator is counted after every entry, the last included. For example, "a", null, "c"
    // with ", " needs 1 + 3 + 3 = 7, though "a, c" fills only 5.
    size_t cb = 1;
    for (const char *entry : entries) {
        if (entry != nullptr) {
            cb += std::strlen(entry) + std::strlen(sep);
        }
    }
    return static_cast<int>(cb);
}

TEST(StrJoin, AllocatesExactlyTheNeededSize) {
    struct Case {
        std::vector<const char *> entries;
        const char *sep;
        const char *joined;
    };
    const std::vector<Case> cases = {
        {{"a", nullptr, "c"}, ", ", "a, c"},
        {{nullptr, "only", nullptr}, ":", "only"},
        {{"x", "y", "z"}, "", "xyz"},
        {{"", "b"}, "/", "/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.joined);
        char *buf = nullptr;
        int cb = -7;
        ASSERT_EQ(QLIBStrJoin(const_cast<const char **>(c.entries.data()), static_cast<int>(c.entries.size()), c.sep,
                              &buf, &cb),
                  0);
        EXPECT_STREQ(buf, c.joined);
        EXPECT_EQ(cb, NeededSize(c.entries, c.sep));
        std::free(buf);
    }
}

TEST(StrJoin, LargeBufferIsClearedAndKept) {
    std::vector<const char *> entries = {"ab", "cd"};
    int cb = 32;
    char *buf = static_cast<char *>(std::malloc(cb));
    std::memset(buf, 'X', cb);
    char *const original = buf;
    ASSERT_EQ(QLIBStrJoin(entries.data(), 2, "+", &buf, &cb), 0);
    EXPECT_EQ(buf, original);
    EXPECT_EQ(cb, 32);
    EXPECT_STREQ(buf, "ab+cd");
    // Every byte after the terminator at index 5, through the end of the 32, must be zero.
    for (int i = 6; i < cb; ++i) {
        EXPECT_EQ(buf[i], '\0') << "byte " << i;
    }
    std::free(buf);
}

TEST(StrJoin, SmallBufferGrowsToTheNeededSize) {
    std::vector<const char *> entries = {"first", "second", "third"};
    int cb = 4;
    char *buf = static_cast<char *>(std::malloc(cb));
    // NeededSize here is 8 + 9 + 8 + 1 = 26, far more than 4, so the call hands back 26 through cb
    // along with a buffer that holds the text.
    ASSERT_EQ(QLIBStrJoin(entries.data(), 3, " | ", &buf, &cb), 0);
    EXPECT_EQ(cb, NeededSize(entries, " | "));
    EXPECT_STREQ(buf, "first | second | third");
    std::free(buf);
}

TEST(StrJoin, BadParametersAreLogged) {
    const char *entries[] = {"a", "b"};
    char *buf = nullptr;
    int cb = 0;
    char existing[8] = "keep";
    char *existingBuf = existing;
    int zero = 0;
    struct Case {
        const char *what;
        const char **apsz;
        int n;
        const char *sep;
        char **ppBuf;
        int *pcbBuf;
    };
    const std::vector<Case> cases = {
        {"null array", nullptr, 2, ",", &buf, &cb},
        {"no entries", entries, 0, ",", &buf, &cb},
        {"null separator", entries, 2, nullptr, &buf, &cb},
        {"null buffer pointer", entries, 2, ",", nullptr, &cb},
        {"null size pointer", entries, 2, ",", &buf, nullptr},
        {"buffer without size", entries, 2, ",", &existingBuf, &zero},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ResetError();
        EXPECT_EQ(QLIBStrJoin(c.apsz, c.n, c.sep, c.ppBuf, c.pcbBuf), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_join");
        EXPECT_NE(log.Text().find("str_join:"), std::string::npos);
        EXPECT_NE(log.Text().find(" Bad parameters!!"), std::string::npos);
    }
    // No failing case hands back a buffer, so buf is still null at the end.
    EXPECT_EQ(buf, nullptr);
    EXPECT_STREQ(existing, "keep");
}

TEST(StrJoin, ArrayOfNullsIsEmpty) {
    const char *entries[] = {nullptr, nullptr};
    char *buf = nullptr;
    int cb = 0;
    LogCapture log;
    ResetError();
    // An array of only nulls is refused with its own log message.
    EXPECT_EQ(QLIBStrJoin(entries, 2, ",", &buf, &cb), -1);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "str_join");
    EXPECT_NE(log.Text().find(" The input array is empty!!"), std::string::npos);
    EXPECT_EQ(buf, nullptr);
}

}  // namespace
