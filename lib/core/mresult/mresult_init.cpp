#include <algorithm>

#include "mresult/mresult_internal.h"
#include "qlib/base/raise.h"

// Sets nItems results to iValue and clears the plug-in flag, growing the
// block first when it is too small. The caller continues with the returned
// pointer.
QLIBCMRESULT *QLIBCMResultInit(QLIBCMRESULT *pMResult, int nItems, int iValue) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return nullptr;
    }
    if (nItems < 0 || nItems > qlib::mresult::kMaxItems) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const auto required = static_cast<int>(qlib::mresult::RequiredSize(nItems));
    if (pMResult->cbAlloc < required) {
        pMResult = QLIBCMResultExpand(pMResult, required);
        if (pMResult == nullptr) {
            return nullptr;
        }
    }
    pMResult->nItems = nItems;
    pMResult->fPluginError = 0;
    std::fill_n(pMResult->aCoreError, nItems, iValue);
    return pMResult;
}
