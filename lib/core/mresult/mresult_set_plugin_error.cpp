/*
 * Sets the record's plug-in error flag and returns 0, or returns -1 for null.
 */
#include "qlib/base/raise.h"
#include "qlib/mresult.h"

int QLIBCMResultSetPluginError(QLIBCMRESULT *pMResult) {
    if (QLIB_BAD_ARG(((void *)0) != pMResult, 0)) {
        return -1;
    }
    pMResult->fPluginError = 1;
    return 0;
}
