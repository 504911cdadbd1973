/*
 * Checks QLIBCSzListOr, which joins a second list's items into a first list. The join happens in
 * place, or into a separate list when kNew is passed. Each table row builds both lists with
 * placeholders and sort labels, runs the call, and compares the result's shape and label. It also
 * confirms that the second list was only read. Further tests cover refused mismatched orders and
 * missing lists, a list joined with itself, and growth past the first block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list_test_util.h"
#include "qlib/error.h"
#include "qlib/list.h"

namespace {

using list_test::ExpectSound;
using list_test::Items;
using list_test::kPlaceholder;
using list_test::ListPtr;
using list_test::MakeListWithGaps;
using list_test::Shape;
using Strings = std::vector<std::string>;

constexpr int kUnsorted = QLIB_LIST_UNSORTED;
constexpr int kBytes = QLIB_LIST_SORT_BYTES;
constexpr int kCase = QLIB_LIST_SORT_CASE;
constexpr int kNew = QLIB_LIST_OR_NEW;

// One table row: both lists as given to MakeListWithGaps, each with its sort label, then the
// flags, then the expected shape (with kPlaceholder for gaps) and the label the result must carry.
struct OrCase {
    const char *what;
    Strings first;
    int firstSort;
    Strings other;
    int otherSort;
    int flags;
    Strings expected;
    int expectedSort;
};

// Tracing the first row: c is added, a is already there, the placeholder is skipped, the second c
// is skipped because the list now holds it, and d is added. With kNew only the first list is
// searched, so both c's are copied. When only the second list is sorted and flags are 0, a (or
// Apple, ignoring case) is removed from the first list and the whole second list is appended.
const std::vector<OrCase> kOrCases = {
    {"unsorted in place adds repeats of the second list once",
     {"a", kPlaceholder, "b"}, kUnsorted, {"c", "a", kPlaceholder, "c", "d"}, kUnsorted, 0,
     {"a", kPlaceholder, "b", "c", "d"}, kUnsorted},
    {"unsorted new list compares with the first list only",
     {"a", kPlaceholder, "b"}, kUnsorted, {"c", "a", kPlaceholder, "c", "d"}, kUnsorted, kNew,
     {"a", kPlaceholder, "b", "c", "c", "d"}, kUnsorted},
    {"both sorted by bytes merge in place",
     {"a", "c", "e"}, kBytes, {"b", "c", "f"}, kBytes, 0,
     {"a", "b", "c", "e", "f"}, kBytes},
    {"both sorted by bytes merge into a new list",
     {"a", "c", "e"}, kBytes, {"b", "c", "f"}, kBytes, kNew,
     {"a", "b", "c", "e", "f"}, kBytes},
    {"both sorted ignoring case keep the first list's spelling",
     {"apple", "Cherry"}, kCase, {"APPLE", "banana", "date"}, kCase, 0,
     {"apple", "banana", "Cherry", "date"}, kCase},
    {"only the first sorted, in place",
     {"b", "d"}, kBytes, {"e", "a", "b", kPlaceholder, "a"}, kUnsorted, 0,
     {"a", "b", "d", "e"}, kBytes},
    {"only the first sorted, new list searches the first list only",
     {"b", "d"}, kBytes, {"e", "a", "b", kPlaceholder, "a"}, kUnsorted, kNew,
     {"a", "a", "b", "d", "e"}, kBytes},
    {"only the second sorted, flags 0 drops the first list's shared items",
     {"x", "a", kPlaceholder, "y"}, kUnsorted, {"a", "b"}, kBytes, 0,
     {"x", kPlaceholder, "y", "a", "b"}, kUnsorted},
    {"only the second sorted, other in-place flags keep them",
     {"x", "a", "y"}, kUnsorted, {"a", "b"}, kBytes, 1,
     {"x", "a", "y", "a", "b"}, kUnsorted},
    {"only the second sorted, new list keeps them",
     {"x", "a", "y"}, kUnsorted, {"a", "b"}, kBytes, kNew,
     {"x", "a", "y", "a", "b"}, kUnsorted},
    {"only the second sorted ignoring case drops case variants",
     {"X", "Apple"}, kUnsorted, {"apple", "b"}, kCase, 0,
     {"X", "apple", "b"}, kUnsorted},
};

// Sorted lists are given in their order: they are labelled, not sorted.
TEST(ListOr, EveryCaseAndMode) {
    for (const OrCase &c : kOrCases) {
        ListPtr first = MakeListWithGaps(c.first, c.firstSort);
        ListPtr other = MakeListWithGaps(c.other, c.otherSort);
        const Strings otherBefore = Shape(other.get());
        // An in-place call may move the block and write the new address back through raw. The
        // reset below then retakes ownership of whichever block is current.
        QLIBSZLIST *raw = first.release();
        QLIBSZLIST *const rawBefore = raw;
        QLIBSZLIST *result = QLIBCSzListOr(&raw, other.get(), c.flags);
        first.reset(raw);
        ASSERT_NE(result, nullptr) << c.what;
        // Only a kNew result is a block of its own to free. In place it is the first list itself,
        // so owning it twice would free it twice.
        ListPtr separate;
        if (c.flags == kNew) {
            separate.reset(result);
            EXPECT_EQ(raw, rawBefore) << c.what;
            EXPECT_EQ(Shape(raw), c.first) << c.what;
        } else {
            EXPECT_EQ(result, raw) << c.what;
        }
        EXPECT_EQ(Shape(result), c.expected) << c.what;
        EXPECT_EQ(result->fSort, c.expectedSort) << c.what;
        EXPECT_EQ(Shape(other.get()), otherBefore) << c.what;
        ExpectSound(result);
    }
}

// Mismatched labels are refused in both modes before anything changes, so first keeps ownership
// and is reused across the loop.
TEST(ListOr, DifferentSortOrdersAreRefused) {
    ListPtr first = MakeListWithGaps({"a", "b"}, kBytes);
    ListPtr other = MakeListWithGaps({"c"}, kCase);
    for (int flags : {0, kNew}) {
        QLIBSZLIST *raw = first.get();
        EXPECT_EQ(QLIBCSzListOr(&raw, other.get(), flags), nullptr);
        EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
        EXPECT_STREQ(QLIBCErrGetFile(), "list_or");
        EXPECT_EQ(raw, first.get());
        EXPECT_EQ(Items(raw), (Strings{"a", "b"}));
    }
}

// A null first list, a null address for it, or a null second list is each refused. Only the last
// call's error code is checked.
TEST(ListOr, MissingListsAreRefused) {
    ListPtr list = MakeListWithGaps({"a"});
    QLIBSZLIST *raw = list.get();
    QLIBSZLIST *none = nullptr;
    EXPECT_EQ(QLIBCSzListOr(nullptr, raw, 0), nullptr);
    EXPECT_EQ(QLIBCSzListOr(&none, raw, 0), nullptr);
    EXPECT_EQ(QLIBCSzListOr(&raw, nullptr, 0), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(raw, list.get());
}

// The same list as both arguments keeps its items, the repeated a included.
TEST(ListOr, InPlaceWithItselfKeepsTheItems) {
    ListPtr list = MakeListWithGaps({"a", "b", "a"});
    QLIBSZLIST *raw = list.release();
    QLIBSZLIST *result = QLIBCSzListOr(&raw, raw, 0);
    list.reset(raw);
    EXPECT_EQ(result, raw);
    EXPECT_EQ(Items(raw), (Strings{"a", "b", "a"}));
}

// "entry 0" to "entry 9" take 8 bytes each and the rest take 9, each plus a 4-byte reference, for
// 1290 bytes in all. That is far past a 512-byte block, so the in-place result must grow.
TEST(ListOr, ResultGrowsBeyondTheFirstBlock) {
    ListPtr first = MakeListWithGaps({"start"});
    Strings many;
    for (int i = 0; i < 100; ++i) {
        many.push_back("entry " + std::to_string(i));
    }
    ListPtr other = MakeListWithGaps(many);
    QLIBSZLIST *raw = first.release();
    ASSERT_NE(QLIBCSzListOr(&raw, other.get(), 0), nullptr);
    first.reset(raw);
    EXPECT_GT(raw->cbAlloc, 512);
    Strings expected{"start"};
    expected.insert(expected.end(), many.begin(), many.end());
    EXPECT_EQ(Items(raw), expected);
    ExpectSound(raw);
}

}  // namespace
