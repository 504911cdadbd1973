#include "qlib/base/raise.h"
#include "qlib/mresult.h"

// The per-item results, or NULL when there are none.
const int *QLIBCMResultCoreErrorsGet(const QLIBCMRESULT *pMResult) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return nullptr;
    }
    return pMResult->nItems == 0 ? nullptr : pMResult->aCoreError;
}
