// QLIBDB: records in B-tree database files (Berkeley DB through its 1.85
// interface). Values are scrambled on the way in and out; keys are stored as
// they are. Keys beginning with "#" are the library's own bookkeeping records.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QLIB_CURSOR_AT_KEY = 1,
    QLIB_CURSOR_FIRST = 2,
    QLIB_CURSOR_LAST = 3,
    QLIB_CURSOR_NEXT = 4,
    QLIB_CURSOR_PREV = 5,
};

typedef struct QLIBDB QLIBDB;

QLIBDB *QLIBCBdbOpen(const char *szFile, int iFlags, int bDup);
int QLIBCBdbClose(QLIBDB *pDb);
int QLIBCBdbGet(QLIBDB *pDb, const void *pKey, int cbKey, void **ppData, int *pcbData);
int QLIBCBdbSet(QLIBDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData);
int QLIBCBdbDelete(QLIBDB *pDb, const void *pKey, int cbKey);
int QLIBCBdbCursorSetType(QLIBDB *pDb, int iType);
int QLIBCBdbCursorGet(QLIBDB *pDb, int bSkipInternal, void **ppKey, int *pcbKey, void **ppData, int *pcbData);
int QLIBCBdbConfSyncTimeSet(QLIBDB *pDb, int iTime);
int QLIBCBdbConfSyncTimeGet(QLIBDB *pDb, int **ppValue);
int QLIBCBdbDeprecatedSet(QLIBDB *pDb, int iValue);
int QLIBCBdbDeprecatedGet(QLIBDB *pDb);
int QLIBCBdbFileSyncTimeSet(QLIBDB *pDb, const char *szFileName);
int QLIBCBdbFileSyncTimeGet(QLIBDB *pDb, const char *szFileName, int *ptimeSync);
int QLIBCBdbFileIsChanged(QLIBDB *pDb, const char *szFileName, int iTolerance);
int QLIBCBdbIsNeedToRebuild(QLIBDB *pDb, int iTime);

#ifdef __cplusplus
}
#endif
