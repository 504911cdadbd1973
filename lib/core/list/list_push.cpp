#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Appends a copy of sz; a sorted list takes it at its sorted place.
int QLIBCSzListPush(QLIBSZLIST **ppList, const char *sz) {
    if (ppList == nullptr || *ppList == nullptr || sz == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int idx = qlib::szlist::InsertText(ppList, (*ppList)->nItem, sz);
    if (idx < 0) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
    }
    return idx;
}
