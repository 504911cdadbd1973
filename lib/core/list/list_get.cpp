/*
 * Returns item idx's text, or nullptr with QLIB_ERR_BAD_ARGUMENT for a null list or invalid index.
 */
#include "list/list_internal.h"
#include "qlib/base/raise.h"

const char *QLIBCSzListGet(const QLIBSZLIST *pList, int idx) {
    if (pList == nullptr || !qlib::szlist::IsValidIndex(pList, idx)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return qlib::szlist::ItemText(pList, idx);
}
