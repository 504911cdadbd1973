#include "list/list_internal.h"
#include "qlib/base/raise.h"

namespace {

int LinearCaseFind(const QLIBSZLIST *list, const char *sz) {
    using namespace qlib::szlist;
    for (int i = 0; i < list->nItem; ++i) {
        if (!IsEmptyItem(list, i) && EqualIn(QLIB_LIST_SORT_CASE, ItemText(list, i), sz)) {
            return i;
        }
    }
    return -1;
}

}  // namespace

// Index of the first item equal to sz ignoring case (UTF-8), or -1. A list
// sorted case-insensitively is searched by bisection; one sorted by bytes is
// refused.
int QLIBCSzListCaseFind(const QLIBSZLIST *pList, const char *sz) {
    if (pList == nullptr || sz == nullptr || pList->fSort == QLIB_LIST_SORT_BYTES) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (pList->fSort == QLIB_LIST_SORT_CASE) {
        const int found = qlib::szlist::Search(pList, sz);
        return found >= 0 ? found : -1;
    }
    return LinearCaseFind(pList, sz);
}
