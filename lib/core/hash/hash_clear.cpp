#include "hash/hash_internal.h"
#include "qlib/base/raise.h"

// Every entry becomes a deleted slot and the whole pool is free again; the
// slot count stays.
QLIBSZHASH *QLIBCSzHashClear(QLIBSZHASH *pHash) {
    if (pHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    for (int i = 0; i < pHash->nSlot; ++i) {
        pHash->slot[i].offKey = 0;
    }
    pHash->nItem = 0;
    pHash->cbFree = pHash->cbPool;
    pHash->offNext = qlib::szhash::PoolStart(pHash->nSlot);
    return pHash;
}
