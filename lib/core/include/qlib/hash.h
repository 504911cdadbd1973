// QLIBSZHASH: a string-to-string map kept in one heap block.
//
// A header, a table of slots and a pool into which key and value texts are
// copied. Open addressing with linear probing; the block is rebuilt larger when
// the slots get crowded or the pool runs out, so operations that add take the
// address of the caller's pointer. The slot order is the order in which
// sections and key batches are written to files.
//
// Slot references are 32-bit offsets from the start of the block (0 stands for
// NULL), so the block has the same layout on 32- and 64-bit machines.
#pragma once

#include <stdint.h>

#include "qlib/list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QLIBSZHASHSLOT {
    uint32_t offKey;    // 0: slot not live
    uint32_t offValue;  // 0 with offKey 0: never used; non-zero with offKey 0: deleted
} QLIBSZHASHSLOT;

typedef struct QLIBSZHASH {
    int cbPool;              // size of the text pool
    int cbFree;              // pool bytes still free
    int nSlot;               // number of slots
    int nItem;               // number of live keys
    int32_t offNext;         // next free byte of the pool
    QLIBSZHASHSLOT slot[];   // nSlot slots, then the pool
} QLIBSZHASH;

QLIBSZHASH *QLIBCSzHashAlloc(int cbPool);
void QLIBCSzHashFree(QLIBSZHASH *pHash);
const char *QLIBCSzHashGetValue(const QLIBSZHASH *pHash, const char *szKey);
int QLIBCSzHashSetValue(QLIBSZHASH **ppHash, const char *szKey, const char *szValue);
const char *QLIBCSzHashRemoveKey(QLIBSZHASH *pHash, const char *szKey);
QLIBSZHASH *QLIBCSzHashClear(QLIBSZHASH *pHash);
int QLIBCSzHashEnumKey(const QLIBSZHASH *pHash, QLIBSZLIST **ppList);

#ifdef __cplusplus
}
#endif
