// Helpers shared by the string list tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qlib/list.h"

namespace list_test {

struct ListDeleter {
    void operator()(QLIBSZLIST *list) const { QLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<QLIBSZLIST, ListDeleter>;

// Pushes onto the list held by `owner`, keeping the owner up to date when the
// block moves.
inline int Push(ListPtr &owner, const char *sz) {
    QLIBSZLIST *list = owner.release();
    const int idx = QLIBCSzListPush(&list, sz);
    owner.reset(list);
    return idx;
}

// A list holding `items` in that order, then given the order fSort.
inline ListPtr MakeList(const std::vector<std::string> &items, int fSort = QLIB_LIST_UNSORTED, int cb = 512) {
    ListPtr list(QLIBCSzListAlloc(cb));
    EXPECT_NE(list, nullptr);
    for (const std::string &item : items) {
        EXPECT_GE(Push(list, item.c_str()), 0);
    }
    QLIBCSzListSort(list.get(), fSort);
    return list;
}

inline bool IsPlaceholder(const QLIBSZLIST *list, int idx);

// Appends a placeholder: a gap filled by an insert past the end, whose own
// item is then popped.
inline void AppendPlaceholder(ListPtr &owner) {
    QLIBSZLIST *list = owner.release();
    const int idx = list->nItem + 1;
    EXPECT_EQ(QLIBCSzListInsert(&list, idx, "gap"), idx);
    EXPECT_STREQ(QLIBCSzListPop(list), "gap");
    owner.reset(list);
}

inline constexpr const char *kPlaceholder = "<empty>";

// Like MakeList; kPlaceholder entries become placeholders.
inline ListPtr MakeListWithGaps(const std::vector<std::string> &items, int fSort = QLIB_LIST_UNSORTED) {
    ListPtr list(QLIBCSzListAlloc(512));
    for (const std::string &item : items) {
        if (item == kPlaceholder) {
            AppendPlaceholder(list);
        } else {
            EXPECT_GE(Push(list, item.c_str()), 0);
        }
    }
    list->fSort = fSort;
    return list;
}

// The texts of all items, in list order.
inline std::vector<std::string> Items(const QLIBSZLIST *list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->nItem; ++i) {
        const char *text = QLIBCSzListGet(list, i);
        texts.emplace_back(text != nullptr ? text : "<null>");
    }
    return texts;
}

inline bool IsPlaceholder(const QLIBSZLIST *list, int idx) { return list->offItem[idx] == list->offEmpty; }

// The items with placeholders shown as kPlaceholder.
inline std::vector<std::string> Shape(const QLIBSZLIST *list) {
    std::vector<std::string> shape = Items(list);
    for (int i = 0; i < list->nItem; ++i) {
        if (IsPlaceholder(list, i)) {
            shape[static_cast<size_t>(i)] = kPlaceholder;
        }
    }
    return shape;
}

inline const char *BlockEnd(const QLIBSZLIST *list) { return reinterpret_cast<const char *>(list) + list->cbAlloc; }

// The block's bookkeeping agrees with itself and every item lies in the block.
inline void ExpectSound(const QLIBSZLIST *list) {
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cbFree, list->offTop - (24 + 4 * list->nItem));
    EXPECT_EQ(list->offEmpty, list->cbAlloc - 1);
    EXPECT_EQ(*(BlockEnd(list) - 1), '\0');
    for (int i = 0; i < list->nItem; ++i) {
        const int32_t off = list->offItem[i];
        EXPECT_TRUE(off == list->offEmpty || (off >= list->offTop && off < list->cbAlloc)) << "item " << i;
    }
}

// Bytes that the live strings take (placeholders take none).
inline int StringBytes(const QLIBSZLIST *list) {
    int cb = 0;
    for (int i = 0; i < list->nItem; ++i) {
        if (!IsPlaceholder(list, i)) {
            cb += static_cast<int>(std::strlen(QLIBCSzListGet(list, i))) + 1;
        }
    }
    return cb;
}

}  // namespace list_test
