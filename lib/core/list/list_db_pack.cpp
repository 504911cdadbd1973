#include <cstdlib>
#include <cstring>

#include "list/list_internal.h"
#include "qlib/base/raise.h"

// The storable image of a list: item references are offsets already, so this
// is a copy of the whole block, made only from a well-formed list of cb bytes.
void *QLIBCListDBPack(const QLIBSZLIST *pList, int cb) {
    if (pList == nullptr || cb <= 0 || !qlib::szlist::IsWellFormed(pList, cb)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    void *packed = std::malloc(static_cast<size_t>(cb));
    if (packed == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memcpy(packed, pList, static_cast<size_t>(cb));
    return packed;
}
