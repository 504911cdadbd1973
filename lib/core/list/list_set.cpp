#include <cstring>

#include "list/list_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace {

using namespace qlib::szlist;

// Gives item idx the text sz: over the old text when it is not longer,
// otherwise as a new string (an empty item has no text of its own to reuse).
bool StoreAt(QLIBSZLIST **ppList, int idx, const char *sz) {
    QLIBSZLIST *list = *ppList;
    const size_t len = std::strlen(sz);
    if (!IsEmptyItem(list, idx)) {
        char *old = TextAt(list, list->offItem[idx]);
        if (len <= std::strlen(old)) {
            std::memmove(old, sz, len + 1);
            return true;
        }
    }
    // A text that lies in the block itself would move away when it grows.
    qlib::MallocPtr<char> copy;
    if (PointsInto(list, sz)) {
        copy.reset(strdup(sz));
        if (!copy) {
            return false;
        }
        sz = copy.get();
    }
    if (!Reserve(ppList, 0, len)) {
        return false;
    }
    list = *ppList;
    list->offItem[idx] = StoreString(list, sz);
    return true;
}

// Moves item idx of a sorted list to the place its new text belongs; returns
// that place.
int MoveToSortedPlace(QLIBSZLIST *list, int idx) {
    const int32_t off = RemoveRef(list, idx);
    const int found = Search(list, TextAt(list, off));
    const int pos = found >= 0 ? found : ~found;
    InsertRef(list, pos, off);
    return pos;
}

}  // namespace

// Replaces item idx with a copy of sz. In a sorted list the item then moves to
// its sorted place, and the result is its new index.
int QLIBCSzListSet(QLIBSZLIST **ppList, int idx, const char *sz) {
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr || !IsValidIndex(*ppList, idx)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (!StoreAt(ppList, idx, sz)) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    QLIBSZLIST *list = *ppList;
    return IsSortOrder(list->fSort) ? MoveToSortedPlace(list, idx) : idx;
}
