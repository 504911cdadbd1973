#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Stores a copy of sz at idx (an unsorted list fills any gap after its end
// with empty items) or, in a sorted list, at its sorted place.
int QLIBCSzListInsert(QLIBSZLIST **ppList, int idx, const char *sz) {
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr || idx < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int placed = qlib::szlist::InsertText(ppList, idx, sz);
    if (placed < 0) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return placed;
}
