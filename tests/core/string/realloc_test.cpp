/*
 * Checks two block helpers. QLIBCCheckAndRealloc takes a block pointer and its recorded size by
 * address and makes sure the block holds at least cbNeed bytes. QLIBCRealloc resizes a block or
 * releases it. The tests show that growth zero-fills the new bytes and updates the recorded size,
 * and that a large enough block is left alone. Refused arguments return -1 with
 * QLIB_ERR_BAD_ARGUMENT recorded under check_and_realloc or realloc.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qlib/str.h"
#include "string_test_support.h"

namespace {

using string_test::ExpectError;
using string_test::ResetError;

TEST(CheckAndRealloc, NullBlockBecomesZeroFilledBlock) {
    void *data = nullptr;
    int cb = -1;
    // The -1 start size does not stop a new block from being made; the new block gets exactly
    // cbNeed bytes.
    ASSERT_EQ(QLIBCCheckAndRealloc(&data, &cb, 100), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(cb, 100);
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (int i = 0; i < cb; ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    std::free(data);
}

TEST(CheckAndRealloc, LargeEnoughBlockIsKept) {
    int cb = 64;
    void *data = std::malloc(cb);
    void *const original = data;
    ASSERT_EQ(QLIBCCheckAndRealloc(&data, &cb, 64), 0);
    EXPECT_EQ(data, original);
    EXPECT_EQ(cb, 64);
    // A need below the block size keeps both the pointer and the recorded size, so cb is not
    // lowered to 10.
    ASSERT_EQ(QLIBCCheckAndRealloc(&data, &cb, 10), 0);
    EXPECT_EQ(data, original);
    EXPECT_EQ(cb, 64);
    std::free(data);
}

TEST(CheckAndRealloc, SmallBlockGrowsKeepingItsContent) {
    int cb = 6;
    void *data = std::malloc(cb);
    std::memcpy(data, "hello", 6);
    ASSERT_EQ(QLIBCCheckAndRealloc(&data, &cb, 4096), 0);
    EXPECT_EQ(cb, 4096);
    EXPECT_STREQ(static_cast<const char *>(data), "hello");
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Bytes past the copied 6, up to the new 4096, must be zero, so growth clears the added tail
    // as well as keeping the old content.
    for (int i = 6; i < cb; ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
    std::free(data);
}

TEST(CheckAndRealloc, BadArgumentsAreRefused) {
    int cb = 8;
    void *block = std::malloc(cb);
    void *none = nullptr;
    int zero = 0;
    struct Case {
        const char *what;
        void **ppData;
        int *pcbAlloc;
        int cbNeed;
    };
    // Each case breaks one precondition: both pointers must be set, an existing block must have a
    // recorded size above 0, and the need must be above 0.
    const std::vector<Case> cases = {
        {"null data pointer", nullptr, &cb, 16},
        {"null size pointer", &block, nullptr, 16},
        {"null size pointer for a new block", &none, nullptr, 16},
        {"block of size 0", &block, &zero, 16},
        {"nothing needed", &block, &cb, 0},
        {"nothing needed for a new block", &none, &cb, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetError();
        EXPECT_EQ(QLIBCCheckAndRealloc(c.ppData, c.pcbAlloc, c.cbNeed), -1);
        ExpectError(QLIB_ERR_BAD_ARGUMENT, "check_and_realloc");
    }
    // Refusal leaves the caller's variables untouched, so no block was made for the null cases and
    // cb stays 8.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cb, 8);
    std::free(block);
}

TEST(Realloc, GrowsShrinksAndFrees) {
    char *p = static_cast<char *>(QLIBCRealloc(nullptr, 4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(QLIBCRealloc(p, 1024));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    p = static_cast<char *>(QLIBCRealloc(p, 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 'a');
    // Size 0 releases the block (the leak checker of the sanitizer build
    // would report it otherwise).
    EXPECT_EQ(QLIBCRealloc(p, 0), nullptr);
}

TEST(Realloc, NegativeSizeReleasesTheBlock) {
    void *p = std::malloc(16);
    ResetError();
    // -1 is refused and reported as an error, yet the block passed in is released and null is
    // returned, so the test must not free p afterwards.
    EXPECT_EQ(QLIBCRealloc(p, -1), nullptr);
    ExpectError(QLIB_ERR_BAD_ARGUMENT, "realloc");
}

}  // namespace
