/*
 * Checks that qlib::BasicSecret zeroes its buffer before giving it back. CheckingAllocator
 * forwards to std::allocator, but on each deallocate it counts the block in g_releases, and counts
 * it as dirty too if any byte is not zero. The fixture's SetUp clears those counts. One fixture
 * test proves the check notices bytes left in an ordinary vector. The other runs a secret through
 * construction, WithCapacity, Resize, move construction and move assignment, and expects every
 * block back clean. The plain Secret tests cover Wipe, the NUL after the text, Resize capped at
 * capacity, and the empty holder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qlib/base/secret.h"

namespace {

// Counts the blocks given back, and those given back with a byte that is not
// zero.
struct Releases {
    int total = 0;
    int dirty = 0;
};
// The counts are global because the allocator has no state of its own to keep them in.
Releases g_releases;

template <typename T>
struct CheckingAllocator {
    using value_type = T;
    CheckingAllocator() = default;
    // Converting from any other element type lets a container rebind the allocator; with no state,
    // there is nothing to copy.
    template <typename U>
    CheckingAllocator(const CheckingAllocator<U> &) {}
    T *allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T *p, std::size_t n) {
        ++g_releases.total;
        const auto *bytes = reinterpret_cast<const unsigned char *>(p);
        // All n * sizeof(T) bytes of the block are scanned as it is given back, and one nonzero
        // byte is enough to mark it dirty.
        if (std::any_of(bytes, bytes + n * sizeof(T), [](unsigned char b) { return b != 0; })) {
            ++g_releases.dirty;
        }
        std::allocator<T>().deallocate(p, n);
    }
    // All instances compare equal, so memory taken through one may be given back through any
    // other.
    friend bool operator==(const CheckingAllocator &, const CheckingAllocator &) { return true; }
};

using CheckedSecret = qlib::BasicSecret<CheckingAllocator<char>>;

class SecretRelease : public ::testing::Test {
protected:
    void SetUp() override { g_releases = {}; }
};

TEST_F(SecretRelease, TheCheckSeesBytesLeftInAnOrdinaryBuffer) {
    {
        // A vector does not clear its storage on release, so "hunter2" is still in the block and
        // the block counts as dirty. Without this test, the dirty count of zero below might only
        // mean the check saw nothing.
        const std::string_view text = "hunter2";
        std::vector<char, CheckingAllocator<char>> plain(text.begin(), text.end());
    }
    EXPECT_EQ(g_releases.total, 1);
    EXPECT_EQ(g_releases.dirty, 1);
}

TEST_F(SecretRelease, EveryBufferGoesBackWipedOnEveryWay) {
    {
        const CheckedSecret made("hunter2");
        CheckedSecret filled = CheckedSecret::WithCapacity(16);
        std::memcpy(filled.data(), "correct horse", 13);
        filled.Resize(13);
        CheckedSecret moved(std::move(filled));
        CheckedSecret target("to be replaced");
        // Only the block that held "to be replaced" goes back at this point; the moves from filled
        // into moved release nothing.
        target = std::move(moved);   // the replaced buffer goes back here
        EXPECT_EQ(g_releases.total, 1);
        EXPECT_EQ(target.view(), "correct horse");
        EXPECT_EQ(made.view(), "hunter2");
    }
    // Leaving the scope gives back the buffers of made and target, and the moved-from holders give
    // back nothing. That makes 3 releases in all, none with a nonzero byte.
    EXPECT_EQ(g_releases.total, 3);
    EXPECT_EQ(g_releases.dirty, 0);
}

TEST(Secret, WipeZeroesTheWholeBufferAndKeepsItsCapacity) {
    qlib::Secret secret("p@ss word");
    const char *buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    secret.Wipe();
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.capacity(), capacity);
    EXPECT_EQ(secret.data(), buffer);
    // capacity + 1 bytes are checked, because the buffer holds one byte past the capacity for the
    // terminator.
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity + 1, [](char c) { return c == '\0'; }));
    // After the wipe, the same buffer is written to and resized again.
    std::memcpy(secret.data(), "again", 5);
    secret.Resize(5);
    EXPECT_EQ(secret.view(), "again");
}

TEST(Secret, HoldsItsTextWithANulAfterItAndNeverGrows) {
    struct Case {
        std::size_t capacity;
        std::string_view fill;
        std::size_t resize;
        std::string_view expected;
    };
    const Case cases[] = {
        {8, "abcdefgh", 8, "abcdefgh"},
        {8, "abcdefgh", 3, "abc"},
        {4, "abcd", 99, "abcd"},   // never past the capacity
        {0, "", 0, ""},
    };
    for (const Case &c : cases) {
        qlib::Secret secret = qlib::Secret::WithCapacity(c.capacity);
        // Even capacity 0 yields a buffer with room for the NUL, unlike the default-constructed
        // holder below.
        ASSERT_NE(secret.data(), nullptr);
        EXPECT_TRUE(secret.empty());
        // The byte at capacity is NUL before any fill, so Resize up to the full capacity still
        // leaves a terminated text.
        EXPECT_EQ(secret.data()[c.capacity], '\0');
        std::memcpy(secret.data(), c.fill.data(), c.fill.size());
        secret.Resize(c.resize);
        EXPECT_EQ(secret.view(), c.expected);
        // strlen agrees with the view's size, so a NUL sits right after the resized text. For
        // example, with abcdefgh resized to 3, byte 3 reads NUL.
        EXPECT_EQ(std::strlen(secret.c_str()), c.expected.size());
    }
    // A text with a zero byte keeps all of its bytes.
    const qlib::Secret withZero(std::string_view("a\0b", 3));
    EXPECT_EQ(withZero.view(), std::string_view("a\0b", 3));
}

TEST(Secret, AnEmptyHolderHasNoBufferAndReadsAsEmptyText) {
    qlib::Secret secret;
    EXPECT_EQ(secret.data(), nullptr);
    // With no buffer at all, c_str still gives empty text, and Resize and Wipe leave the size at
    // 0.
    EXPECT_STREQ(secret.c_str(), "");
    secret.Resize(4);
    secret.Wipe();
    EXPECT_EQ(secret.size(), 0u);
    qlib::Secret from("x");
    qlib::Secret to(std::move(from));
    EXPECT_EQ(from.data(), nullptr);   // NOLINT(bugprone-use-after-move): a moved-from holder is empty
    EXPECT_EQ(to.view(), "x");
}

}  // namespace
