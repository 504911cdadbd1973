// Reads the first record with a key.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbGet(QLIBDB *pDb, const void *pKey, int cbKey, void **ppData, int *pcbData) {
    if (pDb == nullptr || pKey == nullptr || cbKey <= 0 || ppData == nullptr || pcbData == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    DBT key{const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    DBT data{};
    const int rc = pDb->db->get(pDb->db, &key, &data, 0);
    // RET_SPECIAL means the key is absent, giving QLIB_ERR_NOT_FOUND; other failures map EIO and
    // EINTR and otherwise give QLIB_ERR_DB_GET.
    if (rc == RET_SPECIAL) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (rc != RET_SUCCESS) {
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->get failed.", QLIB_MODULE, __LINE__, err);
        QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kReadErrnoCodes, QLIB_ERR_DB_GET));
        return -1;
    }
    // When *ppData is not NULL, *pcbData must hold its size on entry; an empty record still gets a
    // one-byte block, and *pcbData ends as the record's length.
    return qlib::bdb::CopyOut(data, qlib::bdb::CopyMode::kUnscrambled, ppData, pcbData);
}
