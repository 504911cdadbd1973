#include <algorithm>

#include "qlib/base/raise.h"
#include "qlib/mresult.h"

// 1 when there is at least one item and every item succeeded.
int QLIBCMResultCoreSuccess(const QLIBCMRESULT *pMResult) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return 0;
    }
    if (pMResult->nItems <= 0) {
        return 0;
    }
    const int *first = pMResult->aCoreError;
    return std::all_of(first, first + pMResult->nItems, [](int code) { return code == 0; }) ? 1 : 0;
}
