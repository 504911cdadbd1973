// Reads a string list stored in a record database.
#include "bdb/bdb_list_key.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/bdb.h"
#include "qlib/list.h"

namespace {

// Shared by QLIBCListDBGet and QLIBCListDBGet1; bInternal selects the "#"-prefixed key. Returns a
// new list the caller frees, or nullptr with the cause raised.
QLIBSZLIST *GetList(QLIBDB *pDb, const char *szKey, bool bInternal) {
    if (pDb == nullptr || szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    qlib::bdb::ListDbKey key;
    switch (qlib::bdb::MakeListDbKey(szKey, bInternal, key)) {
    case qlib::bdb::ListDbKeyResult::kOk:
        break;
    case qlib::bdb::ListDbKeyResult::kNoMemory:
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    case qlib::bdb::ListDbKeyResult::kUpperCaseFailed:
        // A failed upper-casing returns nullptr without raising an error here.
        return nullptr;
    }
    void *pPacked = nullptr;
    int cbPacked = 0;
    // A failed lookup gives nullptr and no list is built.
    if (QLIBCBdbGet(pDb, key.bytes.get(), key.cb, &pPacked, &cbPacked) != 0) {
        return nullptr;
    }
    // The database's buffer is freed on return; QLIBCListDBUnpack checks and works on its own
    // copy, so the list outlives it.
    const qlib::MallocPtr<void> packed(pPacked);
    return QLIBCListDBUnpack(packed.get(), cbPacked);
}

}  // namespace

QLIBSZLIST *QLIBCListDBGet(QLIBDB *pDb, const char *szKey) { return GetList(pDb, szKey, false); }

// The same under the key prefixed with "#".
QLIBSZLIST *QLIBCListDBGet1(QLIBDB *pDb, const char *szKey) { return GetList(pDb, szKey, true); }
