// Stores a string list in a record database, packed.
#include "bdb/bdb_list_key.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/bdb.h"
#include "qlib/list.h"

namespace {

// Shared by QLIBCListDBSet and QLIBCListDBSet1; bInternal selects the "#"-prefixed key. Returns
// QLIBCBdbSet's result, or -1 when an argument, the key or the packing fails.
int SetList(QLIBDB *pDb, const char *szKey, const QLIBSZLIST *pList, bool bInternal) {
    if (pDb == nullptr || szKey == nullptr || pList == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::bdb::ListDbKey key;
    switch (qlib::bdb::MakeListDbKey(szKey, bInternal, key)) {
    case qlib::bdb::ListDbKeyResult::kOk:
        break;
    case qlib::bdb::ListDbKeyResult::kNoMemory:
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    case qlib::bdb::ListDbKeyResult::kUpperCaseFailed:
        return -1;
    }
    // The whole block of cbAlloc bytes is packed, so a list that is not well formed at that size
    // is refused before anything is written.
    const qlib::MallocPtr<void> packed(QLIBCListDBPack(pList, pList->cbAlloc));
    if (!packed) {
        return -1;
    }
    // The stored size equals cbAlloc, which QLIBCListDBUnpack later checks against the header.
    return QLIBCBdbSet(pDb, key.bytes.get(), key.cb, packed.get(), pList->cbAlloc);
}

}  // namespace

int QLIBCListDBSet(QLIBDB *pDb, const char *szKey, const QLIBSZLIST *pList) {
    return SetList(pDb, szKey, pList, false);
}

// The same under the key prefixed with "#".
int QLIBCListDBSet1(QLIBDB *pDb, const char *szKey, const QLIBSZLIST *pList) {
    return SetList(pDb, szKey, pList, true);
}
