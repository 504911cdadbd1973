// Helpers shared by the record-database operations.
#include "bdb/bdb_internal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace qlib::bdb {

namespace {

int ReallocateUnknown(void **ppBuf, int cbNeed) {
    void *grown = std::realloc(*ppBuf, static_cast<std::size_t>(cbNeed));
    if (grown == nullptr) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    *ppBuf = grown;
    return 0;
}

}  // namespace

int CopyOut(const DBT &src, CopyMode mode, void **ppBuf, int *pcbBuf) {
    if (src.size > static_cast<std::size_t>(INT_MAX)) {
        QLIB_RAISE(QLIB_ERR_DB_GET);
        return -1;
    }
    const int cbLen = static_cast<int>(src.size);
    // An empty record still gets a block, so that the caller always owns one.
    const int cbNeed = std::max(cbLen, 1);
    int cbAlloc = *ppBuf == nullptr ? 0 : *pcbBuf;
    if (*ppBuf != nullptr && cbAlloc <= 0) {
        // The block last received an empty record, so its size is unknown:
        // only reallocating it is sure to make it large enough.
        if (ReallocateUnknown(ppBuf, cbNeed) != 0) {
            return -1;
        }
        cbAlloc = cbNeed;
    } else if (QLIBCCheckAndRealloc(ppBuf, &cbAlloc, cbNeed) != 0) {
        return -1;
    }
    if (cbLen > 0) {
        if (mode == CopyMode::kUnscrambled) {
            Scramble(src.data, cbLen, *ppBuf, cbAlloc);
        } else {
            std::memcpy(*ppBuf, src.data, src.size);
        }
    }
    *pcbBuf = cbLen;
    return 0;
}

int GetInt32Record(QLIBDB *pDb, const void *pKey, int cbKey, int *pValue) {
    void *pData = nullptr;
    int cbData = 0;
    if (QLIBCBdbGet(pDb, pKey, cbKey, &pData, &cbData) != 0) {
        return -1;
    }
    const MallocPtr<void> owner(pData);
    if (cbData != kInt32RecordSize) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    *pValue = DecodeInt32(pData);
    return 0;
}

}  // namespace qlib::bdb
