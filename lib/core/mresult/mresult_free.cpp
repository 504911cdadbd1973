/*
 * Frees a multi-result record once its pointer argument has been checked.
 */
#include <cstdlib>

#include "qlib/base/raise.h"
#include "qlib/mresult.h"

void QLIBCMResultFree(QLIBCMRESULT *pMResult) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return;
    }
    std::free(pMResult);
}
