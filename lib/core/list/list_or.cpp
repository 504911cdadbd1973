#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "list/list_internal.h"
#include "qlib/base/raise.h"

namespace {

using namespace qlib::szlist;

// The list being built; freed unless handed over.
struct WorkList {
    QLIBSZLIST *p = nullptr;
    WorkList() = default;
    WorkList(const WorkList &) = delete;
    WorkList &operator=(const WorkList &) = delete;
    ~WorkList() { std::free(p); }
    QLIBSZLIST *Release() { return std::exchange(p, nullptr); }
};

// An empty block for the union of `first` and `other`: their combined used size.
QLIBSZLIST *NewUnionBlock(const QLIBSZLIST *first, const QLIBSZLIST *other) {
    const int64_t cb = std::clamp<int64_t>(UsedSize(first) + UsedSize(other), kMinAlloc, INT_MAX);
    QLIBSZLIST *list = NewBlock(static_cast<int>(cb));
    if (list != nullptr) {
        list->fSort = first->fSort;
    }
    return list;
}

// In place the union works on a copy of the caller's list, which stays as it
// was until the union has succeeded; a new list starts with the first list's
// items in a block of the combined size.
bool StartWithFirst(WorkList &work, const QLIBSZLIST *first, const QLIBSZLIST *other, bool inPlace) {
    if (inPlace) {
        work.p = static_cast<QLIBSZLIST *>(std::malloc(static_cast<size_t>(first->cbAlloc)));
        if (work.p != nullptr) {
            std::memcpy(work.p, first, static_cast<size_t>(first->cbAlloc));
        }
        return work.p != nullptr;
    }
    work.p = NewUnionBlock(first, other);
    if (work.p == nullptr) {
        return false;
    }
    for (int i = 0; i < first->nItem; ++i) {
        if (!AppendItemOf(&work.p, first, i)) {
            return false;
        }
    }
    return true;
}

// Neither list sorted: appends every item of `other` that `ref` lacks. In
// place `ref` is the growing result, so repeats within `other` come once.
bool AppendMissing(WorkList &work, const QLIBSZLIST *first, const QLIBSZLIST *other, bool inPlace) {
    for (int j = 0; j < other->nItem; ++j) {
        if (IsEmptyItem(other, j)) {
            continue;
        }
        const char *text = ItemText(other, j);
        const QLIBSZLIST *ref = inPlace ? work.p : first;
        if (LinearFind(ref, text) < 0 && !AppendText(&work.p, text)) {
            return false;
        }
    }
    return true;
}

// Index of the next non-placeholder item from k on.
int NextItem(const QLIBSZLIST *list, int k) {
    while (k < list->nItem && IsEmptyItem(list, k)) {
        ++k;
    }
    return k;
}

// Both lists sorted the same way: an ordered merge into a fresh block, an
// item present in both taken once.
bool Merge(WorkList &work, const QLIBSZLIST *first, const QLIBSZLIST *other) {
    work.p = NewUnionBlock(first, other);
    if (work.p == nullptr) {
        return false;
    }
    const int fSort = first->fSort;
    int i = NextItem(first, 0);
    int j = NextItem(other, 0);
    while (i < first->nItem || j < other->nItem) {
        int order = 0;
        if (i >= first->nItem) {
            order = 1;
        } else if (j >= other->nItem) {
            order = -1;
        } else {
            order = CompareIn(fSort, ItemText(first, i), ItemText(other, j));
        }
        const char *text = order <= 0 ? ItemText(first, i) : ItemText(other, j);
        if (!AppendText(&work.p, text)) {
            return false;
        }
        if (order <= 0) {
            i = NextItem(first, i + 1);
        }
        if (order >= 0) {
            j = NextItem(other, j + 1);
        }
    }
    return true;
}

// Only the first list sorted: every item of `other` that a bisection search
// of `ref` misses goes to its sorted place.
bool InsertMissing(WorkList &work, const QLIBSZLIST *first, const QLIBSZLIST *other, bool inPlace) {
    for (int j = 0; j < other->nItem; ++j) {
        if (IsEmptyItem(other, j)) {
            continue;
        }
        const char *text = ItemText(other, j);
        const QLIBSZLIST *ref = inPlace ? work.p : first;
        if (Search(ref, text) < 0 && InsertText(&work.p, 0, text) < 0) {
            return false;
        }
    }
    return true;
}

// Removes, among the first nFirst items of `list`, those that the sorted
// list `other` also holds.
void RemoveShared(QLIBSZLIST *list, int nFirst, const QLIBSZLIST *other) {
    int i = 0;
    while (i < nFirst) {
        if (!IsEmptyItem(list, i) && Search(other, ItemText(list, i)) >= 0) {
            RemoveRef(list, i);
            --nFirst;
        } else {
            ++i;
        }
    }
}

// Only the second list sorted: its items are appended; with dropShared the
// first list's items that it also holds are then taken out.
bool AppendSorted(WorkList &work, const QLIBSZLIST *other, bool dropShared) {
    const int nFirst = work.p->nItem;
    for (int j = 0; j < other->nItem; ++j) {
        if (!IsEmptyItem(other, j) && !AppendText(&work.p, ItemText(other, j))) {
            return false;
        }
    }
    if (dropShared) {
        RemoveShared(work.p, nFirst, other);
    }
    return true;
}

bool BuildUnion(WorkList &work, const QLIBSZLIST *first, const QLIBSZLIST *other, int flags) {
    const bool inPlace = flags != QLIB_LIST_OR_NEW;
    const bool firstSorted = IsSortOrder(first->fSort);
    const bool otherSorted = IsSortOrder(other->fSort);
    if (firstSorted && otherSorted) {
        return Merge(work, first, other);
    }
    if (!StartWithFirst(work, first, other, inPlace)) {
        return false;
    }
    if (firstSorted) {
        return InsertMissing(work, first, other, inPlace);
    }
    if (otherSorted) {
        return AppendSorted(work, other, inPlace && flags == 0);
    }
    return AppendMissing(work, first, other, inPlace);
}

}  // namespace

// Union of *ppList and pOther. With flags 0x1000 the result is a new list and
// *ppList stays as it is; otherwise *ppList becomes the result (it may move).
// Lists sorted in different orders cannot be merged. On failure the caller's
// list is unchanged and nothing partial is left behind.
QLIBSZLIST *QLIBCSzListOr(QLIBSZLIST **ppList, const QLIBSZLIST *pOther, int flags) {
    if (ppList == nullptr || *ppList == nullptr || pOther == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const QLIBSZLIST *first = *ppList;
    if (IsSortOrder(first->fSort) && IsSortOrder(pOther->fSort) && first->fSort != pOther->fSort) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    WorkList work;
    if (!BuildUnion(work, first, pOther, flags)) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    if (flags == QLIB_LIST_OR_NEW) {
        return work.Release();
    }
    std::free(*ppList);
    *ppList = work.Release();
    return *ppList;
}
