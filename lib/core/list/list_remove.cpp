#include "list/list_internal.h"
#include "qlib/base/raise.h"

// Takes item idx out of the list and returns its text. Only the reference's
// bytes return to the free space: the text stays readable until the list is
// freed, cleared or grows.
const char *QLIBCSzListRemove(QLIBSZLIST *pList, int idx) {
    if (pList == nullptr || !qlib::szlist::IsValidIndex(pList, idx)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    return qlib::szlist::TextAt(pList, qlib::szlist::RemoveRef(pList, idx));
}
