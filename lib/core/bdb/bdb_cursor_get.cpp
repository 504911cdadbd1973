// Reads the record the cursor moves to, with the movement chosen by
// QLIBCBdbCursorSetType.
#include <cstdlib>
#include <cstring>

#include "bdb/bdb_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace {

struct CursorMove {
    int iType;
    unsigned seqFlag;     // the movement of db->seq
    int iSkipType;        // how to go on past a bookkeeping record
};
constexpr CursorMove kCursorMoves[] = {
    {QLIB_CURSOR_AT_KEY, R_CURSOR, QLIB_CURSOR_NEXT},
    {QLIB_CURSOR_FIRST, R_FIRST, QLIB_CURSOR_NEXT},
    {QLIB_CURSOR_LAST, R_LAST, QLIB_CURSOR_PREV},
    {QLIB_CURSOR_NEXT, R_NEXT, QLIB_CURSOR_NEXT},
    {QLIB_CURSOR_PREV, R_PREV, QLIB_CURSOR_PREV},
};

const CursorMove &MoveOf(int iType) {
    for (const CursorMove &move : kCursorMoves) {
        if (move.iType == iType) {
            return move;
        }
    }
    return kCursorMoves[QLIB_CURSOR_NEXT - 1];
}

bool BadArguments(const QLIBDB *pDb, void **ppKey, const int *pcbKey, void **ppData, const int *pcbData) {
    if (pDb == nullptr || ppKey == nullptr || pcbKey == nullptr || ppData == nullptr || pcbData == nullptr) {
        return true;
    }
    return pDb->iCursorType == QLIB_CURSOR_AT_KEY && (*ppKey == nullptr || *pcbKey <= 0);
}

}  // namespace

// With bSkipInternal 1, bookkeeping records are passed over; a cursor that was
// to take the first (or a given) record goes on forwards, one that was to
// take the last goes on backwards, and the handle keeps that direction.
int QLIBCBdbCursorGet(QLIBDB *pDb, int bSkipInternal, void **ppKey, int *pcbKey, void **ppData, int *pcbData) {
    if (BadArguments(pDb, ppKey, pcbKey, ppData, pcbData)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The search key is copied, so that the key found can be written into
    // the caller's buffer whatever the database did with the one it was given.
    qlib::MallocPtr<void> searchKey;
    DBT key{};
    DBT data{};
    if (pDb->iCursorType == QLIB_CURSOR_AT_KEY) {
        searchKey.reset(std::malloc(static_cast<size_t>(*pcbKey)));
        if (!searchKey) {
            QLIB_RAISE(QLIB_ERR_NO_MEMORY);
            return -1;
        }
        std::memcpy(searchKey.get(), *ppKey, static_cast<size_t>(*pcbKey));
        key = {searchKey.get(), static_cast<size_t>(*pcbKey)};
    }
    for (;;) {
        const CursorMove &move = MoveOf(pDb->iCursorType);
        const int rc = pDb->db->seq(pDb->db, &key, &data, move.seqFlag);
        if (rc == RET_SPECIAL) {
            QLIB_RAISE(QLIB_ERR_DB_END);
            return -1;
        }
        if (rc != RET_SUCCESS) {
            const int err = errno;
            platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->seq failed.", QLIB_MODULE, __LINE__, err);
            QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kReadErrnoCodes, QLIB_ERR_DB_GET));
            return -1;
        }
        if (bSkipInternal != 1 || !qlib::bdb::IsInternalKey(key.data, key.size)) {
            break;
        }
        pDb->iCursorType = move.iSkipType;
    }
    if (qlib::bdb::CopyOut(key, qlib::bdb::CopyMode::kAsStored, ppKey, pcbKey) != 0) {
        return -1;
    }
    return qlib::bdb::CopyOut(data, qlib::bdb::CopyMode::kUnscrambled, ppData, pcbData);
}
