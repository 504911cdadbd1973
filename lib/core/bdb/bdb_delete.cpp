// Deletes every record with a key.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbDelete(QLIBDB *pDb, const void *pKey, int cbKey) {
    if (pDb == nullptr || pKey == nullptr || cbKey <= 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The key is exactly cbKey bytes with no NUL added, so a key stored with its NUL must be
    // passed with it counted.
    const DBT key{const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    const int rc = pDb->db->del(pDb->db, &key, 0);
    // RET_SPECIAL from del means no record has the key, reported as not found rather than as a
    // write error.
    if (rc == RET_SPECIAL) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (rc != RET_SUCCESS) {
        // errno is saved before logging so that the log call cannot change the value that picks
        // the error code.
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", QLIB_MODULE, __LINE__, err);
        QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kWriteErrnoCodes, QLIB_ERR_DB_DEL));
        return -1;
    }
    return 0;
}
