#include <cstdlib>

#include "mresult/mresult_internal.h"
#include "qlib/base/raise.h"

// A record with no items and no plug-in error.
QLIBCMRESULT *QLIBCMResultAlloc(void) {
    auto *record = static_cast<QLIBCMRESULT *>(std::calloc(1, qlib::mresult::kInitialSize));
    if (record == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    record->cbAlloc = qlib::mresult::kInitialSize;
    return record;
}
