// Adds a record. A bookkeeping record (key beginning with "#") replaces every
// earlier record with its key.
#include <algorithm>
#include <cstdlib>

#include "bdb/bdb_internal.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace {

// The key must be non-empty, but an empty value is allowed, and its pointer may then be null.
bool BadArguments(const QLIBDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData) {
    return pDb == nullptr || pKey == nullptr || cbKey <= 0 || cbData < 0 || (pData == nullptr && cbData > 0);
}

}  // namespace

int QLIBCBdbSet(QLIBDB *pDb, const void *pKey, int cbKey, const void *pData, int cbData) {
    if (BadArguments(pDb, pKey, cbKey, pData, cbData)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // At least one byte is asked for, so an empty value gets a real buffer; malloc(0) may return
    // null, which would be taken for no memory.
    const qlib::MallocPtr<void> scrambled(std::malloc(static_cast<size_t>(std::max(cbData, 1))));
    if (!scrambled) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    // The result is not checked because Scramble fails only when iLen is negative or cbOut is
    // smaller, and neither can happen here.
    qlib::bdb::Scramble(pData, cbData, scrambled.get(), cbData);

    DBT key{const_cast<void *>(pKey), static_cast<size_t>(cbKey)};
    // Berkeley DB's del removes every record with the key. A key not yet stored gives RET_SPECIAL
    // rather than RET_ERROR, so a first put still goes ahead.
    if (qlib::bdb::IsInternalKey(pKey, key.size) && pDb->db->del(pDb->db, &key, 0) == RET_ERROR) {
        // errno is saved before logging, which may change it.
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->del failed.", QLIB_MODULE, __LINE__, err);
        QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kWriteErrnoCodes, QLIB_ERR_DB_DEL));
        return -1;
    }
    const DBT data{scrambled.get(), static_cast<size_t>(cbData)};
    if (pDb->db->put(pDb->db, &key, &data, 0) != RET_SUCCESS) {
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d errno=%d/%m, db->put failed.", QLIB_MODULE, __LINE__, err);
        QLIB_RAISE(qlib::bdb::CodeForErrno(err, qlib::bdb::kWriteErrnoCodes, QLIB_ERR_DB_PUT));
        return -1;
    }
    return 0;
}
