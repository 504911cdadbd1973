#include "hash/hash_internal.h"
#include "qlib/base/raise.h"

// The slot becomes "deleted" (key 0, value kept) so that probing goes on past
// it; the texts stay in the pool until the next rebuild.
const char *QLIBCSzHashRemoveKey(QLIBSZHASH *pHash, const char *szKey) {
    if (pHash == nullptr || szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const int index = qlib::szhash::Lookup(pHash, szKey);
    if (index < 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return nullptr;
    }
    QLIBSZHASHSLOT &slot = pHash->slot[index];
    slot.offKey = 0;
    pHash->nItem -= 1;
    return qlib::szhash::TextAt(pHash, slot.offValue);
}
