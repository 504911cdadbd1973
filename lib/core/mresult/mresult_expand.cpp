#include <climits>
#include <cstdlib>

#include "mresult/mresult_internal.h"
#include "qlib/base/raise.h"

// Reallocates the record for a request of cb bytes. On an allocation failure
// the old block is freed and NULL returned. A request smaller than what the
// current items use is refused and the record left as it is.
QLIBCMRESULT *QLIBCMResultExpand(QLIBCMRESULT *pMResult, int cb) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return nullptr;
    }
    if (cb < qlib::mresult::UsedSize(pMResult->nItems)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const long long size = qlib::mresult::GrownSize(cb);
    void *grown = size <= INT_MAX ? std::realloc(pMResult, static_cast<size_t>(size)) : nullptr;
    if (grown == nullptr) {
        std::free(pMResult);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    auto *record = static_cast<QLIBCMRESULT *>(grown);
    record->cbAlloc = static_cast<int>(size);
    return record;
}
