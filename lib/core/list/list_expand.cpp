#include <climits>
#include <cstdlib>

#include "list/list_internal.h"
#include "qlib/base/raise.h"

// A block twice the size holding the same items in the same order, the
// strings repacked from the top (so space left by removed items returns).
// The old block is freed; on failure it stays as it was.
QLIBSZLIST *QLIBCSzListExpand(QLIBSZLIST *pList) {
    using namespace qlib::szlist;
    if (pList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    QLIBSZLIST *bigger = pList->cbAlloc <= INT_MAX / 2 ? NewBlock(pList->cbAlloc * 2) : nullptr;
    if (bigger == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < pList->nItem; ++i) {
        const int32_t off = IsEmptyItem(pList, i) ? bigger->offEmpty : StoreString(bigger, ItemText(pList, i));
        InsertRef(bigger, i, off);
    }
    bigger->fSort = pList->fSort;
    std::free(pList);
    return bigger;
}
