#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Gives the list the order fSort (0 unsorted, 1 by bytes, 0x10 ignoring
// case). Sorting drops the empty items. A list already in that order is left
// as it is; one in the other order is sorted again, so that its bisection
// searches stay right.
void QLIBCSzListSort(QLIBSZLIST *pList, int fSort) {
    using namespace qlib::szlist;
    if (pList == nullptr || (fSort != QLIB_LIST_UNSORTED && !IsSortOrder(fSort))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return;
    }
    if (IsSortOrder(fSort) && pList->fSort != fSort) {
        SortItems(pList, fSort);
    }
    pList->fSort = fSort;
}
