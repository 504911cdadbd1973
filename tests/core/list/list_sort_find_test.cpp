/*
 * Checks how the sort label steers the list. Inserts into a sorted list go to their place.
 * QLIBCSzListFind compares bytes and refuses case-sorted lists, while QLIBCSzListCaseFind ignores
 * case and refuses byte-sorted lists. QLIBCSzListSort reorders, drops placeholders and records the
 * new label. MakeList sorts what it is given, so expected lists are in sorted order.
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
using list_test::ListPtr;
using list_test::MakeList;
using list_test::Push;
using Strings = std::vector<std::string>;

// Used as text that is not valid UTF-8. The case-aware functions never match it and sort it last.
const char kInvalidUtf8[] = "\xC3\x28 bad";

// Push returns the sorted position: b takes 0, a goes in front of it at 0, and c follows at 2.
TEST(ListSorted, PushKeepsTheOrderAndFindUsesIt) {
    ListPtr list = MakeList({}, QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(Push(list, "b"), 0);
    EXPECT_EQ(Push(list, "a"), 0);
    EXPECT_EQ(Push(list, "c"), 2);
    EXPECT_EQ(Items(list.get()), (Strings{"a", "b", "c"}));
    EXPECT_EQ(QLIBCSzListFind(list.get(), "c"), 2);
    EXPECT_EQ(QLIBCSzListFind(list.get(), "a"), 0);
    EXPECT_EQ(QLIBCSzListFind(list.get(), "bb"), -1);
}

// The new b goes in front of the old one. The old b keeps its string offset but moves to index 2,
// and Find reports the first b.
TEST(ListSorted, EqualTextGoesInFrontOfTheEqualItem) {
    ListPtr list = MakeList({"a", "b", "c"}, QLIB_LIST_SORT_BYTES);
    const int32_t oldB = list->offItem[1];
    QLIBSZLIST *raw = list.release();
    EXPECT_EQ(QLIBCSzListInsert(&raw, 0, "b"), 1);
    list.reset(raw);
    EXPECT_EQ(Items(raw), (Strings{"a", "b", "b", "c"}));
    EXPECT_EQ(raw->offItem[2], oldB);
    EXPECT_EQ(QLIBCSzListFind(raw, "b"), 1);
}

// For a sorted list the index, here 10, is ignored. The item goes to its place, 1, and no
// placeholders are added.
TEST(ListSorted, IndexIsIgnoredAndNoGapIsFilled) {
    ListPtr list = MakeList({"a", "c"}, QLIB_LIST_SORT_BYTES);
    QLIBSZLIST *raw = list.release();
    EXPECT_EQ(QLIBCSzListInsert(&raw, 10, "b"), 1);
    list.reset(raw);
    EXPECT_EQ(Items(raw), (Strings{"a", "b", "c"}));
}

TEST(ListFind, UnsortedSearchFindsTheFirstAndSkipsEmptyItems) {
    ListPtr list = MakeList({"x", "y", "x"});
    QLIBSZLIST *raw = list.release();
    // Inserting at 5 behind three items leaves placeholders at 3 and 4.
    ASSERT_EQ(QLIBCSzListInsert(&raw, 5, "z"), 5);
    list.reset(raw);
    struct Case {
        const char *text;
        int expected;
    };
    // Placeholders read as empty text yet never match "", and byte comparison keeps X from
    // matching x.
    for (const Case &c : {Case{"x", 0}, Case{"y", 1}, Case{"z", 5}, Case{"", -1}, Case{"X", -1}}) {
        EXPECT_EQ(QLIBCSzListFind(raw, c.text), c.expected) << c.text;
    }
}

TEST(ListFind, ByteSortedListFindsTheFirstOfEqualItems) {
    ListPtr list = MakeList({"m", "k", "m", "a", "m"}, QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(Items(list.get()), (Strings{"a", "k", "m", "m", "m"}));
    // Of the three equal items, the first, at 2, is reported.
    EXPECT_EQ(QLIBCSzListFind(list.get(), "m"), 2);
}

TEST(ListFind, EachFinderRefusesTheOtherSortOrder) {
    ListPtr caseSorted = MakeList({"abc", "Def"}, QLIB_LIST_SORT_CASE);
    // Cleared so the code checked comes from this call; each finder records its own module name.
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzListFind(caseSorted.get(), "abc"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_find");

    ListPtr byteSorted = MakeList({"abc", "Def"}, QLIB_LIST_SORT_BYTES);
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzListCaseFind(byteSorted.get(), "abc"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_case_find");
}

TEST(ListFind, MissRecordsNothing) {
    ListPtr list = MakeList({"a"});
    QLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(QLIBCSzListFind(list.get(), "b"), -1);
    // A miss returns -1 without setting any error.
    EXPECT_EQ(QLIBCErrGet(), 0);
}

TEST(ListCaseFind, IgnoresCaseSortedOrNot) {
    for (int fSort : {QLIB_LIST_UNSORTED, QLIB_LIST_SORT_CASE}) {
        ListPtr list = MakeList({"Zeta", "ABC", "mid", "Été"}, fSort);
        const int abc = QLIBCSzListCaseFind(list.get(), "abc");
        ASSERT_GE(abc, 0) << fSort;
        EXPECT_STREQ(QLIBCSzListGet(list.get(), abc), "ABC");
        // Case folding reaches beyond ASCII: ÉTÉ finds Été in both orders.
        const int ete = QLIBCSzListCaseFind(list.get(), "ÉTÉ");
        ASSERT_GE(ete, 0) << fSort;
        EXPECT_STREQ(QLIBCSzListGet(list.get(), ete), "Été");
        EXPECT_EQ(QLIBCSzListCaseFind(list.get(), "abd"), -1) << fSort;
    }
}

TEST(ListCaseFind, InvalidUtf8IsAMiss) {
    for (int fSort : {QLIB_LIST_UNSORTED, QLIB_LIST_SORT_CASE}) {
        // The invalid text cannot match even itself, while the other items are still found.
        ListPtr list = MakeList({"a", kInvalidUtf8, "b"}, fSort);
        EXPECT_EQ(QLIBCSzListCaseFind(list.get(), kInvalidUtf8), -1) << fSort;
        EXPECT_GE(QLIBCSzListCaseFind(list.get(), "B"), 0) << fSort;
    }
}

TEST(ListSort, SortsByTheChosenOrderAndDropsEmptyItems) {
    struct Case {
        int fSort;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {QLIB_LIST_SORT_BYTES, {"Banana", "apple", "cherry"}},
        {QLIB_LIST_SORT_CASE, {"apple", "Banana", "cherry"}},
    };
    for (const Case &c : cases) {
        ListPtr list = MakeList({"cherry", "apple"});
        QLIBSZLIST *raw = list.release();
        // Inserting at 4 leaves placeholders at 2 and 3, which sorting drops, so three items
        // remain. Byte order puts Banana first because uppercase ASCII codes are lower; case order
        // does not.
        ASSERT_EQ(QLIBCSzListInsert(&raw, 4, "Banana"), 4);
        list.reset(raw);
        QLIBCSzListSort(raw, c.fSort);
        EXPECT_EQ(raw->fSort, c.fSort);
        EXPECT_EQ(Items(raw), c.expected) << c.fSort;
        ExpectSound(raw);
    }
}

TEST(ListSort, InvalidUtf8GoesLastInTheCaseOrder) {
    ListPtr list = MakeList({"b", kInvalidUtf8, "A"}, QLIB_LIST_SORT_CASE);
    EXPECT_EQ(Items(list.get()), (Strings{"A", "b", kInvalidUtf8}));
    // c goes in front of the invalid text, at 2.
    EXPECT_EQ(Push(list, "c"), 2);
}

TEST(ListSort, UnsortingKeepsTheItemsWhereTheyAre) {
    ListPtr list = MakeList({"b", "a"}, QLIB_LIST_SORT_BYTES);
    QLIBCSzListSort(list.get(), QLIB_LIST_UNSORTED);
    EXPECT_EQ(list->fSort, QLIB_LIST_UNSORTED);
    EXPECT_EQ(Items(list.get()), (Strings{"a", "b"}));
    // Once unsorted, Push appends at the end instead of placing 0 first.
    EXPECT_EQ(Push(list, "0"), 2);
}

TEST(ListSort, SwitchingOrdersSortsAgain) {
    ListPtr list = MakeList({"b", "C", "a"}, QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(Items(list.get()), (Strings{"C", "a", "b"}));
    QLIBCSzListSort(list.get(), QLIB_LIST_SORT_CASE);
    EXPECT_EQ(Items(list.get()), (Strings{"a", "b", "C"}));
    EXPECT_EQ(QLIBCSzListCaseFind(list.get(), "c"), 2);
}

TEST(ListSort, UnknownOrderIsRefused) {
    ListPtr list = MakeList({"b", "a"});
    // 2 is refused as an order, and both the label and the item order stay as they were.
    QLIBCSzListSort(list.get(), 2);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(list->fSort, QLIB_LIST_UNSORTED);
    EXPECT_EQ(Items(list.get()), (Strings{"b", "a"}));
}

}  // namespace
