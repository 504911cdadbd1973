/*
 * Checks the string list block's storage rules. A 24-byte header and a table of 4-byte item
 * offsets grow up from the start, string bytes sit from offTop to the block's end, and cbFree is
 * the gap between them. Placeholders point at offEmpty, the block's last byte, which is always
 * NUL. The tests cover allocation sizes, appends and doubling growth, argument refusals, inserts
 * with gaps, removal, clearing, replacing text and repacking by Expand. Most tests end with
 * ExpectSound to check the bookkeeping.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "list_test_util.h"
#include "qlib/error.h"
#include "qlib/list.h"

namespace {

using list_test::ExpectSound;
using list_test::IsPlaceholder;
using list_test::Items;
using list_test::ListPtr;
using list_test::MakeList;
using list_test::Push;
using list_test::StringBytes;
using Strings = std::vector<std::string>;

// Requests below 512, negative ones included, get 512, while larger ones such as 777 are kept
// exactly. An empty block uses only its header, with offTop at the block's end.
TEST(ListAlloc, SizeIsAtLeastTheMinimum) {
    struct Case {
        int asked;
        int expected;
    };
    for (const Case &c : {Case{100, 512}, Case{-5, 512}, Case{512, 512}, Case{1024, 1024}, Case{777, 777}}) {
        ListPtr list(QLIBCSzListAlloc(c.asked));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->cbAlloc, c.expected) << c.asked;
        EXPECT_EQ(list->cbFree, c.expected - 24) << c.asked;
        EXPECT_EQ(list->nItem, 0);
        EXPECT_EQ(list->fSort, QLIB_LIST_UNSORTED);
        EXPECT_EQ(list->offTop, c.expected);
        ExpectSound(list.get());
    }
}

TEST(ListPush, AppendsCopiesAndChargesTheirSpace) {
    ListPtr list(QLIBCSzListAlloc(512));
    std::string text = "alpha";
    ASSERT_EQ(Push(list, text.c_str()), 0);
    // Changing the source afterwards does not touch the item, so Push stored its own copy.
    text = "changed";
    ASSERT_EQ(Push(list, "beta"), 1);
    EXPECT_EQ(Items(list.get()), (Strings{"alpha", "beta"}));
    // Each item costs its text plus NUL plus a 4-byte reference: 512 - 24 - 10 - 9 = 469.
    EXPECT_EQ(list->cbFree, 512 - 24 - (6 + 4) - (5 + 4));
    ExpectSound(list.get());
}

TEST(ListPush, GrowsByDoublingAndKeepsEveryItem) {
    ListPtr list(QLIBCSzListAlloc(512));
    Strings expected;
    std::vector<int> sizesSeen{list->cbAlloc};
    // Pushes until the block reaches 4096, recording each new size. Each growth must exactly
    // double the previous size.
    for (int i = 0; list->cbAlloc < 4096; ++i) {
        expected.push_back("item number " + std::to_string(i));
        ASSERT_EQ(Push(list, expected.back().c_str()), i);
        if (list->cbAlloc != sizesSeen.back()) {
            EXPECT_EQ(list->cbAlloc, sizesSeen.back() * 2);
            sizesSeen.push_back(list->cbAlloc);
        }
        ExpectSound(list.get());
    }
    EXPECT_EQ(sizesSeen, (std::vector<int>{512, 1024, 2048, 4096}));
    EXPECT_EQ(Items(list.get()), expected);
}

TEST(ListPush, TextTakenFromTheListItselfSurvivesGrowth) {
    ListPtr list(QLIBCSzListAlloc(512));
    const std::string longText(300, 'x');
    ASSERT_EQ(Push(list, longText.c_str()), 0);
    // The second copy does not fit: the block moves while the text is copied.
    ASSERT_EQ(Push(list, QLIBCSzListGet(list.get(), 0)), 1);
    EXPECT_EQ(list->cbAlloc, 1024);
    EXPECT_EQ(Items(list.get()), (Strings{longText, longText}));
}

TEST(ListPush, EmptyTextIsARealItem) {
    ListPtr list = MakeList({"", "b"});
    // An empty string is a real item, not a placeholder: Find matches it, and sorting keeps it,
    // first in byte order.
    EXPECT_FALSE(IsPlaceholder(list.get(), 0));
    EXPECT_EQ(QLIBCSzListFind(list.get(), ""), 0);
    QLIBCSzListSort(list.get(), QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(Items(list.get()), (Strings{"", "b"}));
    ExpectSound(list.get());
}

TEST(ListArguments, BadArgumentsAreRefused) {
    ListPtr list = MakeList({"a", "b"});
    QLIBSZLIST *raw = list.get();
    QLIBSZLIST *none = nullptr;
    struct Case {
        const char *what;
        bool failed;
    };
    // Each call runs while the vector is built; only whether it failed is kept, and the error code
    // is read once after all of them.
    const std::vector<Case> cases = {
        {"get -1", QLIBCSzListGet(raw, -1) == nullptr},
        {"get past end", QLIBCSzListGet(raw, 2) == nullptr},
        {"get null list", QLIBCSzListGet(nullptr, 0) == nullptr},
        {"push null address", QLIBCSzListPush(nullptr, "x") == -1},
        {"push null list", QLIBCSzListPush(&none, "x") == -1},
        {"push null text", QLIBCSzListPush(&raw, nullptr) == -1},
        {"insert negative", QLIBCSzListInsert(&raw, -1, "x") == -1},
        {"insert null text", QLIBCSzListInsert(&raw, 0, nullptr) == -1},
        {"insert head null", QLIBCSzListInsertHead(&none, "x") == -1},
        {"set past end", QLIBCSzListSet(&raw, 2, "x") == -1},
        {"set negative", QLIBCSzListSet(&raw, -1, "x") == -1},
        {"set null text", QLIBCSzListSet(&raw, 0, nullptr) == -1},
        {"remove past end", QLIBCSzListRemove(raw, 2) == nullptr},
        {"remove null", QLIBCSzListRemove(nullptr, 0) == nullptr},
        {"find null text", QLIBCSzListFind(raw, nullptr) == -1},
        {"case find null list", QLIBCSzListCaseFind(nullptr, "a") == -1},
        {"clear null", QLIBCSzListClear(nullptr) == nullptr},
        {"expand null", QLIBCSzListExpand(nullptr) == nullptr},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // Sort returns nothing, so its refusal shows only in the error code, which is cleared first.
    QLIBCErrSet(0, nullptr, 0);
    QLIBCSzListSort(nullptr, QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    // No failing call moved the list or changed its items.
    EXPECT_EQ(raw, list.get());
    EXPECT_EQ(Items(raw), (Strings{"a", "b"}));
}

TEST(ListGet, OutOfRangeRecordsTheModule) {
    ListPtr list = MakeList({"a"});
    EXPECT_EQ(QLIBCSzListGet(list.get(), 1), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_get");
}

TEST(ListInsert, PlacesAtTheIndexAndFillsGapsWithEmptyItems) {
    struct Case {
        int idx;
        Strings expected;
        int placeholders;
    };
    // An index up to the count inserts there and shifts later items. Index 5 with two items fills
    // indexes 2 to 4 with placeholders, which Get reads as empty text.
    const std::vector<Case> cases = {
        {0, {"new", "a", "b"}, 0},
        {1, {"a", "new", "b"}, 0},
        {2, {"a", "b", "new"}, 0},
        {5, {"a", "b", "", "", "", "new"}, 3},
    };
    for (const Case &c : cases) {
        ListPtr list = MakeList({"a", "b"});
        QLIBSZLIST *raw = list.release();
        EXPECT_EQ(QLIBCSzListInsert(&raw, c.idx, "new"), c.idx);
        list.reset(raw);
        EXPECT_EQ(Items(raw), c.expected) << c.idx;
        int placeholders = 0;
        for (int i = 0; i < raw->nItem; ++i) {
            placeholders += IsPlaceholder(raw, i) ? 1 : 0;
        }
        EXPECT_EQ(placeholders, c.placeholders) << c.idx;
        ExpectSound(raw);
    }
}

TEST(ListInsert, EmptyItemsCostOnlyTheirReferences) {
    ListPtr list = MakeList({"a", "b"});
    const int freeBefore = list->cbFree;
    QLIBSZLIST *raw = list.release();
    ASSERT_EQ(QLIBCSzListInsert(&raw, 5, "new"), 5);
    list.reset(raw);
    // Three placeholders and the new item make four 4-byte references, and "new" with its NUL
    // takes 4 bytes: 20 in all.
    EXPECT_EQ(freeBefore - raw->cbFree, 4 * 4 + 4);
    QLIBCSzListSort(raw, QLIB_LIST_SORT_BYTES);
    EXPECT_EQ(Items(raw), (Strings{"a", "b", "new"}));
    ExpectSound(raw);
}

TEST(ListInsert, GapThatCanNeverFitFailsAndLeavesTheListAlone) {
    ListPtr list = MakeList({"a", "b"});
    QLIBSZLIST *raw = list.get();
    // A gap of INT_MAX items can never be stored, so the call fails with a memory error and the
    // list stays as it was.
    EXPECT_EQ(QLIBCSzListInsert(&raw, INT_MAX, "x"), -1);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_NO_MEMORY);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_insert");
    EXPECT_EQ(raw, list.get());
    EXPECT_EQ(Items(raw), (Strings{"a", "b"}));
    ExpectSound(raw);
}

TEST(ListInsertHead, GoesInFrontOfAnUnsortedListAndToItsPlaceInASortedOne) {
    ListPtr unsorted = MakeList({"b", "c"});
    ListPtr sorted = MakeList({"a", "c"}, QLIB_LIST_SORT_BYTES);
    QLIBSZLIST *rawUnsorted = unsorted.release();
    QLIBSZLIST *rawSorted = sorted.release();
    // The head insert puts z at 0 in the unsorted list, but puts b at its sorted place, 1, in the
    // sorted one.
    EXPECT_EQ(QLIBCSzListInsertHead(&rawUnsorted, "z"), 0);
    EXPECT_EQ(QLIBCSzListInsertHead(&rawSorted, "b"), 1);
    unsorted.reset(rawUnsorted);
    sorted.reset(rawSorted);
    EXPECT_EQ(Items(rawUnsorted), (Strings{"z", "b", "c"}));
    EXPECT_EQ(Items(rawSorted), (Strings{"a", "b", "c"}));
}

TEST(ListRemove, OnlyItemStaysReadableAndOnlyItsReferenceIsFreed) {
    ListPtr list = MakeList({"lonely"});
    const int freeBefore = list->cbFree;
    // The removed text is still readable, and only its 4-byte reference returns to free space; its
    // string bytes stay used.
    const char *text = QLIBCSzListRemove(list.get(), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "lonely");
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(list->cbFree, freeBefore + 4);
    ExpectSound(list.get());
}

TEST(ListRemove, RemovePopAndShiftTakeTheRightItem) {
    ListPtr list = MakeList({"a", "b", "c", "d", "e"});
    EXPECT_STREQ(QLIBCSzListRemove(list.get(), 2), "c");
    EXPECT_STREQ(QLIBCSzListPop(list.get()), "e");
    EXPECT_STREQ(QLIBCSzListShift(list.get()), "a");
    EXPECT_EQ(Items(list.get()), (Strings{"b", "d"}));
    ExpectSound(list.get());
}

TEST(ListRemove, PopAndShiftOfAnEmptyListFail) {
    ListPtr list(QLIBCSzListAlloc(512));
    // Both fail on an empty list, each naming its own module; Pop of null fails too.
    EXPECT_EQ(QLIBCSzListPop(list.get()), nullptr);
    EXPECT_EQ(QLIBCErrGet(), QLIB_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_pop");
    EXPECT_EQ(QLIBCSzListShift(list.get()), nullptr);
    EXPECT_STREQ(QLIBCErrGetFile(), "list_shift");
    EXPECT_EQ(QLIBCSzListPop(nullptr), nullptr);
}

TEST(ListClear, EmptiesInPlaceAndReclaimsTheStringSpace) {
    ListPtr list = MakeList({"one", "two", "three"}, QLIB_LIST_SORT_BYTES);
    QLIBSZLIST *before = list.get();
    // Clear returns the same block and resets offTop to the end, reclaiming all string space,
    // while the sort label stays.
    EXPECT_EQ(QLIBCSzListClear(before), before);
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(list->cbFree, 512 - 24);
    EXPECT_EQ(list->offTop, 512);
    EXPECT_EQ(list->fSort, QLIB_LIST_SORT_BYTES);
    ExpectSound(list.get());
    ASSERT_EQ(Push(list, "again"), 0);
    EXPECT_EQ(Items(list.get()), (Strings{"again"}));
}

TEST(ListSet, ShorterTextIsWrittenInPlace) {
    ListPtr list = MakeList({"long text", "b"});
    const int32_t off = list->offItem[0];
    const int freeBefore = list->cbFree;
    QLIBSZLIST *raw = list.get();
    // Shorter text overwrites the old string: offset and free space are unchanged, so leftover
    // bytes are not reclaimed.
    EXPECT_EQ(QLIBCSzListSet(&raw, 0, "short"), 0);
    EXPECT_EQ(raw->offItem[0], off);
    EXPECT_EQ(raw->cbFree, freeBefore);
    EXPECT_EQ(Items(raw), (Strings{"short", "b"}));
    ExpectSound(raw);
}

TEST(ListSet, LongerTextIsStoredAnewAndGrowsTheList) {
    ListPtr list = MakeList({"a", "b"});
    const std::string longText(600, 'y');
    QLIBSZLIST *raw = list.release();
    // 600 bytes cannot fit in 512, so the text is stored anew and the block doubles to 1024.
    EXPECT_EQ(QLIBCSzListSet(&raw, 1, longText.c_str()), 1);
    list.reset(raw);
    EXPECT_EQ(raw->cbAlloc, 1024);
    EXPECT_EQ(Items(raw), (Strings{"a", longText}));
    ExpectSound(raw);
}

TEST(ListSet, EmptyItemGetsAStringOfItsOwn) {
    ListPtr list = MakeList({"a"});
    QLIBSZLIST *raw = list.release();
    ASSERT_EQ(QLIBCSzListInsert(&raw, 2, "c"), 2);
    EXPECT_EQ(QLIBCSzListSet(&raw, 1, "b"), 1);
    list.reset(raw);
    EXPECT_FALSE(IsPlaceholder(raw, 1));
    EXPECT_EQ(Items(raw), (Strings{"a", "b", "c"}));
    // After the placeholder gets text of its own, the empty string in the last byte is still NUL.
    EXPECT_STREQ(list_test::BlockEnd(raw) - 1, "");
    ExpectSound(raw);
}

TEST(ListSet, SortedListMovesTheItemToItsPlace) {
    struct Case {
        int idx;
        const char *text;
        int expectedIdx;
        Strings expected;
    };
    // MakeList sorts the start to a, b, c, d. zz set at 0 moves to 3. 0 set at 3 moves to the
    // front. bb stays at 1. b set at 2 goes in front of the equal b, at 1, where Find also reports
    // it.
    const std::vector<Case> cases = {
        {0, "zz", 3, {"b", "c", "d", "zz"}},
        {3, "0", 0, {"0", "a", "b", "c"}},
        {1, "bb", 1, {"a", "bb", "c", "d"}},
        {2, "b", 1, {"a", "b", "b", "d"}},
    };
    for (const Case &c : cases) {
        ListPtr list = MakeList({"d", "c", "b", "a"}, QLIB_LIST_SORT_BYTES);
        QLIBSZLIST *raw = list.release();
        EXPECT_EQ(QLIBCSzListSet(&raw, c.idx, c.text), c.expectedIdx) << c.text;
        list.reset(raw);
        EXPECT_EQ(Items(raw), c.expected) << c.text;
        EXPECT_EQ(QLIBCSzListFind(raw, c.text), c.expectedIdx) << c.text;
    }
}

TEST(ListExpand, DoublesAndRepacksTheSameItems) {
    ListPtr list = MakeList({"first", "second", "third", "fourth"}, QLIB_LIST_UNSORTED);
    QLIBSZLIST *raw = list.release();
    // Inserting at 6 leaves placeholders at 4 and 5; removing second then shifts them to 3 and 4.
    ASSERT_EQ(QLIBCSzListInsert(&raw, 6, "sixth"), 6);
    ASSERT_STREQ(QLIBCSzListRemove(raw, 1), "second");
    raw->fSort = QLIB_LIST_SORT_CASE;  // the order travels unchanged, sorted or not
    const Strings before = Items(raw);

    QLIBSZLIST *bigger = QLIBCSzListExpand(raw);
    ASSERT_NE(bigger, nullptr);
    list.reset(bigger);
    EXPECT_EQ(bigger->cbAlloc, 1024);
    EXPECT_EQ(bigger->fSort, QLIB_LIST_SORT_CASE);
    EXPECT_EQ(Items(bigger), before);
    EXPECT_TRUE(IsPlaceholder(bigger, 3));
    EXPECT_TRUE(IsPlaceholder(bigger, 4));
    // The removed item's bytes are not carried over.
    EXPECT_EQ(bigger->cbFree, 1024 - 24 - 4 * bigger->nItem - StringBytes(bigger));
    // Item 0 is repacked at the top: first and its NUL take 6 bytes, ending on the block's last
    // byte.
    EXPECT_EQ(bigger->offItem[0], 1024 - 6);
    ExpectSound(bigger);
}

}  // namespace
