// Closes a record database and frees its handle.
#include <memory>

#include "bdb/bdb_internal.h"
#include "internal/raise.h"

// Returns 0 also when the close itself failed: the handle is gone either way
// and the failure is in the error record and the log.
int QLIBCBdbClose(QLIBDB *pDb) {
    if (pDb == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::unique_ptr<QLIBDB> handle(pDb);
    if (handle->db != nullptr && handle->db->close(handle->db) != 0) {
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->close failed.", QLIB_MODULE, __LINE__, err);
        QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kCloseErrnoCodes, QLIB_ERR_WRITE));
    }
    return 0;
}
