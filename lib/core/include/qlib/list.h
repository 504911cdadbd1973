// QLIBSZLIST: a growable list of strings kept in one heap block.
//
// The block holds a fixed header, the array of item references growing upward
// from the header, and the strings packed downward from the end of the block.
// One free() releases everything. Operations that can add text take the address
// of the caller's pointer because the block may be reallocated.
//
// Item references are 32-bit offsets from the start of the block, so the block
// has the same layout on 32- and 64-bit machines and is position independent:
// copying it (or storing it in a database) needs no fix-ups. Read items with
// QLIBCSzListGet().
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QLIB_LIST_UNSORTED = 0,
    QLIB_LIST_SORT_BYTES = 0x1,   // ascending by byte comparison
    QLIB_LIST_SORT_CASE = 0x10,   // ascending by case-insensitive UTF-8 comparison
    QLIB_LIST_OR_NEW = 0x1000,    // QLIBCSzListOr: build a new list
};

typedef struct QLIBSZLIST {
    int cbAlloc;        // size of the whole block
    int nItem;          // number of items
    int cbFree;         // bytes free between the item array and the lowest string
    int fSort;          // QLIB_LIST_UNSORTED, QLIB_LIST_SORT_BYTES or QLIB_LIST_SORT_CASE
    int32_t offTop;     // lowest byte used by stored strings
    int32_t offEmpty;   // the block's last byte, always NUL: the empty item
    int32_t offItem[];  // the items, in list order
} QLIBSZLIST;

QLIBSZLIST *QLIBCSzListAlloc(int cbSize);
void QLIBCSzListFree(QLIBSZLIST *pList);
QLIBSZLIST *QLIBCSzListClear(QLIBSZLIST *pList);
const char *QLIBCSzListGet(const QLIBSZLIST *pList, int idx);
int QLIBCSzListPush(QLIBSZLIST **ppList, const char *sz);
int QLIBCSzListInsert(QLIBSZLIST **ppList, int idx, const char *sz);
int QLIBCSzListInsertHead(QLIBSZLIST **ppList, const char *sz);
int QLIBCSzListSet(QLIBSZLIST **ppList, int idx, const char *sz);
const char *QLIBCSzListRemove(QLIBSZLIST *pList, int idx);
const char *QLIBCSzListPop(QLIBSZLIST *pList);
const char *QLIBCSzListShift(QLIBSZLIST *pList);
int QLIBCSzListFind(const QLIBSZLIST *pList, const char *sz);
int QLIBCSzListCaseFind(const QLIBSZLIST *pList, const char *sz);
void QLIBCSzListSort(QLIBSZLIST *pList, int fSort);
QLIBSZLIST *QLIBCSzListOr(QLIBSZLIST **ppList, const QLIBSZLIST *pOther, int flags);
QLIBSZLIST *QLIBCSzListExpand(QLIBSZLIST *pList);

// Packed form for storage. Returns a malloc'd copy the caller frees.
void *QLIBCListDBPack(const QLIBSZLIST *pList, int cb);
QLIBSZLIST *QLIBCListDBUnpack(const void *pPacked, int cb);

// Lists stored in a record database (see bdb.h); the key is upper-cased as UTF-8.
struct QLIBDB;
QLIBSZLIST *QLIBCListDBGet(struct QLIBDB *pDb, const char *szKey);
QLIBSZLIST *QLIBCListDBGet1(struct QLIBDB *pDb, const char *szKey);
int QLIBCListDBSet(struct QLIBDB *pDb, const char *szKey, const QLIBSZLIST *pList);
int QLIBCListDBSet1(struct QLIBDB *pDb, const char *szKey, const QLIBSZLIST *pList);

#ifdef __cplusplus
}
#endif
