/*
 * Stores one item's result code. It returns -1 for a null record or for an index that is negative
 * or at or past nItems.
 */
#include "qlib/base/raise.h"
#include "qlib/mresult.h"

int QLIBCMResultSetCoreError(QLIBCMRESULT *pMResult, int idx, int iCode) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0) || QLIB_BAD_ARG(idx < pMResult->nItems, idx)) {
        return -1;
    }
    if (idx < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    pMResult->aCoreError[idx] = iCode;
    return 0;
}
