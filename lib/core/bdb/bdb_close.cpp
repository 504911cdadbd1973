// Closes a record database and frees its handle.
#include <memory>

#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

// The handle is freed in every case. A close that failed (the last pages may
// not be on disk) is a failure: -1, with the code in the error record.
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
        return -1;
    }
    return 0;
}
