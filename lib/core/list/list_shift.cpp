#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Removes the first item and returns its text (valid as after QLIBCSzListRemove).
const char *QLIBCSzListShift(QLIBSZLIST *pList) {
    if (pList == nullptr || pList->nItem <= 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return qlib::szlist::TextAt(pList, qlib::szlist::RemoveRef(pList, 0));
}
