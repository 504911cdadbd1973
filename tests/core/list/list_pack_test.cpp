/*
 * Checks QLIBCListDBPack, which copies a list's whole block into a buffer the tests free with
 * std::free. It also checks QLIBCListDBUnpack, which turns such bytes of a given length back into
 * a live list. Round trips confirm that items, placeholders, size and sort label survive, even
 * from an odd address, and that the result can still grow. Pack must be given exactly the block
 * size. Unpack refuses images whose header fields or item offsets break the block's rules.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "list_test_util.h"
#include "qlib/error.h"
#include "qlib/list.h"

namespace {

using list_test::ExpectSound;
using list_test::kPlaceholder;
using list_test::ListPtr;
using list_test::MakeListWithGaps;
using list_test::Push;
using list_test::Shape;
using Strings = std::vector<std::string>;

// Lets unique_ptr release packed buffers with std::free.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Packed = std::unique_ptr<void, FreeDeleter>;

// A packed image of a list with a placeholder, copied into a plain byte buffer.
std::vector<char> PackedImage(const Strings &items, int fSort) {
    ListPtr list = MakeListWithGaps(items, fSort);
    // The size passed must equal cbAlloc exactly; both larger and smaller sizes are refused.
    Packed packed(QLIBCListDBPack(list.get(), list->cbAlloc));
    EXPECT_NE(packed, nullptr);
    const auto *bytes = static_cast<const char *>(packed.get());
    // Copying cbAlloc bytes lets the packed buffer be freed here and gives each test an image it
    // may alter.
    return std::vector<char>(bytes, bytes + list->cbAlloc);
}

template <typename T>
void Poke(std::vector<char> &image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

// Mixes a placeholder with a real empty string, which Shape keeps apart.
TEST(ListPack, UnpackedAtAnotherAddressYieldsTheSameItems) {
    const Strings items{"one", kPlaceholder, "three", ""};
    const std::vector<char> image = PackedImage(items, QLIB_LIST_UNSORTED);
    // Stored bytes need not be aligned: unpack from an odd address.
    std::vector<char> shifted(image.size() + 1);
    std::memcpy(shifted.data() + 1, image.data(), image.size());
    ListPtr list(QLIBCListDBUnpack(shifted.data() + 1, static_cast<int>(image.size())));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Shape(list.get()), items);
    EXPECT_EQ(list->cbAlloc, static_cast<int>(image.size()));
    ExpectSound(list.get());
    // The unpacked list is live: it grows like any other.
    const std::string longText(600, 'z');
    // 600 bytes cannot fit the 512-byte block, so this push forces growth. It lands at index 4,
    // after the four unpacked items.
    ASSERT_EQ(Push(list, longText.c_str()), 4);
    EXPECT_EQ(QLIBCSzListGet(list.get(), 0), std::string("one"));
}

TEST(ListPack, SortOrderTravelsWithTheList) {
    const std::vector<char> image = PackedImage({"a", "b"}, QLIB_LIST_SORT_BYTES);
    ListPtr list(QLIBCListDBUnpack(image.data(), static_cast<int>(image.size())));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->fSort, QLIB_LIST_SORT_BYTES);
    // The byte-sorted label arrives intact, so Find accepts the list and reports b at 1.
    EXPECT_EQ(QLIBCSzListFind(list.get(), "b"), 1);
}

TEST(ListPack, BadArgumentsAreRefused) {
    ListPtr list = MakeListWithGaps({"a"});
    const std::vector<char> image = PackedImage({"a"}, QLIB_LIST_UNSORTED);
    const int cb = list->cbAlloc;
    struct Case {
        const char *what;
        bool failed;
    };
    // Each call runs while the vector is built, and only its outcome is kept. The header is 24
    // bytes, so 16 is too short, and cb - 4 falls short of the stored cbAlloc.
    const std::vector<Case> cases = {
        {"pack null", QLIBCListDBPack(nullptr, cb) == nullptr},
        {"pack zero", QLIBCListDBPack(list.get(), 0) == nullptr},
        {"pack more than the block", QLIBCListDBPack(list.get(), cb * 2) == nullptr},
        {"pack less than the block", QLIBCListDBPack(list.get(), cb - 1) == nullptr},
        {"unpack null", QLIBCListDBUnpack(nullptr, cb) == nullptr},
        {"unpack zero", QLIBCListDBUnpack(image.data(), 0) == nullptr},
        {"unpack negative", QLIBCListDBUnpack(image.data(), -1) == nullptr},
        {"unpack smaller than a header", QLIBCListDBUnpack(image.data(), 16) == nullptr},
        {"unpack shorter than stored", QLIBCListDBUnpack(image.data(), cb - 4) == nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
}

TEST(ListUnpack, CorruptImagesAreRefused) {
    const Strings items{"first", "second"};
    const int cb = static_cast<int>(PackedImage(items, QLIB_LIST_UNSORTED).size());
    // Byte offset of offItem[1] within the block, since the references are int32 values starting
    // at offItem.
    const size_t item1 = offsetof(QLIBSZLIST, offItem) + sizeof(int32_t);
    struct Case {
        const char *what;
        std::function<void(std::vector<char> &)> corrupt;
    };
    // Each row breaks one rule. For these two items in a 512-byte block the strings take 13 bytes
    // and start at 499, so offset 100 lies in the free gap after the references. cb is one past
    // the last byte. offEmpty must stay at cb - 1, and the last byte must be NUL.
    const std::vector<Case> cases = {
        {"item past the block", [&](auto &img) { Poke<int32_t>(img, item1, cb + 100); }},
        {"item at the block's end", [&](auto &img) { Poke<int32_t>(img, item1, cb); }},
        {"negative item", [&](auto &img) { Poke<int32_t>(img, item1, -8); }},
        {"item inside the header", [&](auto &img) { Poke<int32_t>(img, item1, 4); }},
        {"item inside the free gap", [&](auto &img) { Poke<int32_t>(img, item1, 100); }},
        {"too many items", [&](auto &img) { Poke<int>(img, offsetof(QLIBSZLIST, nItem), 1000); }},
        {"negative item count", [&](auto &img) { Poke<int>(img, offsetof(QLIBSZLIST, nItem), -1); }},
        {"size not the stored one", [&](auto &img) { Poke<int>(img, offsetof(QLIBSZLIST, cbAlloc), cb * 2); }},
        {"free space miscounted", [&](auto &img) { Poke<int>(img, offsetof(QLIBSZLIST, cbFree), cb); }},
        {"unknown order", [&](auto &img) { Poke<int>(img, offsetof(QLIBSZLIST, fSort), 7); }},
        {"top past the block", [&](auto &img) { Poke<int32_t>(img, offsetof(QLIBSZLIST, offTop), cb + 1); }},
        {"empty item moved", [&](auto &img) { Poke<int32_t>(img, offsetof(QLIBSZLIST, offEmpty), cb - 2); }},
        {"last byte not NUL", [&](auto &img) { img.back() = 'x'; }},
    };
    for (const Case &c : cases) {
        // A fresh image per case keeps one corruption from hiding another.
        std::vector<char> image = PackedImage(items, QLIB_LIST_UNSORTED);
        c.corrupt(image);
        // Cleared so the error code checked belongs to this case alone.
        QLIBCErrSet(0, nullptr, 0);
        QLIBSZLIST *list = QLIBCListDBUnpack(image.data(), cb);
        EXPECT_EQ(list, nullptr) << c.what;
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT) << c.what;
        // Frees the list should a corrupt image be accepted.
        QLIBCSzListFree(list);
    }
}

TEST(ListPack, PackIsAnExactCopyOfTheBlock) {
    ListPtr list = MakeListWithGaps({"x", kPlaceholder, "y"}, QLIB_LIST_UNSORTED);
    Packed packed(QLIBCListDBPack(list.get(), list->cbAlloc));
    ASSERT_NE(packed, nullptr);
    // Byte-for-byte equality covers the header too, sort label and offsets included.
    EXPECT_EQ(std::memcmp(packed.get(), list.get(), static_cast<size_t>(list->cbAlloc)), 0);
}

}  // namespace
