/*
 * Returns 1 when the record's plug-in error flag is clear, and 0 otherwise.
 */
#include "qlib/base/raise.h"
#include "qlib/mresult.h"

int QLIBCMResultPluginSuccess(const QLIBCMRESULT *pMResult) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return 0;
    }
    return pMResult->fPluginError ? 0 : 1;
}
