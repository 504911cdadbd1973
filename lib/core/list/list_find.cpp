#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Index of the first item equal to sz by bytes, or -1. A list sorted by bytes
// is searched by bisection; one sorted case-insensitively cannot be searched
// by bytes and is refused.
int QLIBCSzListFind(const QLIBSZLIST *pList, const char *sz) {
    if (pList == nullptr || sz == nullptr || pList->fSort == QLIB_LIST_SORT_CASE) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (pList->fSort == QLIB_LIST_SORT_BYTES) {
        const int found = qlib::szlist::Search(pList, sz);
        return found >= 0 ? found : -1;
    }
    return qlib::szlist::LinearFind(pList, sz);
}
