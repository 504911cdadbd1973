#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Stores a copy of sz in front of all items (in a sorted list: at its sorted place).
int QLIBCSzListInsertHead(QLIBSZLIST **ppList, const char *sz) {
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int placed = qlib::szlist::InsertText(ppList, 0, sz);
    if (placed < 0) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return placed;
}
