// QLIBCMRESULT: one result per item plus a plug-in failure flag, for
// operations that act on several items at once.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QLIBCMRESULT {
    int nItems;         // number of per-item results
    int cbAlloc;        // size of the block
    int fPluginError;   // 1 when the plug-in stage failed
    int aCoreError[];   // per-item result: 0 or an error code
} QLIBCMRESULT;

QLIBCMRESULT *QLIBCMResultAlloc(void);
void QLIBCMResultFree(QLIBCMRESULT *pMResult);
QLIBCMRESULT *QLIBCMResultInit(QLIBCMRESULT *pMResult, int nItems, int iValue);
QLIBCMRESULT *QLIBCMResultExpand(QLIBCMRESULT *pMResult, int cb);
int QLIBCMResultSetCoreError(QLIBCMRESULT *pMResult, int idx, int iCode);
const int *QLIBCMResultCoreErrorsGet(const QLIBCMRESULT *pMResult);
int QLIBCMResultCoreSuccess(const QLIBCMRESULT *pMResult);
int QLIBCMResultSetPluginError(QLIBCMRESULT *pMResult);
int QLIBCMResultPluginSuccess(const QLIBCMRESULT *pMResult);

#ifdef __cplusplus
}
#endif
