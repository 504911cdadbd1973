#include "hash/hash_internal.h"
#include "qlib/base/raise.h"

// Pushes the live keys in slot order, the order in which a section's entries
// are written out.
int QLIBCSzHashEnumKey(const QLIBSZHASH *pHash, QLIBSZLIST **ppList) {
    if (pHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (pHash->nItem == 0 || ppList == nullptr) {
        return pHash->nItem;
    }
    for (int i = 0; i < pHash->nSlot; ++i) {
        const QLIBSZHASHSLOT &slot = pHash->slot[i];
        if (qlib::szhash::IsLive(slot) && QLIBCSzListPush(ppList, qlib::szhash::TextAt(pHash, slot.offKey)) < 0) {
            return -1;
        }
    }
    return pHash->nItem;
}
