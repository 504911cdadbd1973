#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Empties the list in place and reclaims its string space; the sort order stays.
QLIBSZLIST *QLIBCSzListClear(QLIBSZLIST *pList) {
    if (pList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const int fSort = pList->fSort;
    qlib::szlist::InitBlock(pList, pList->cbAlloc);
    pList->fSort = fSort;
    return pList;
}
