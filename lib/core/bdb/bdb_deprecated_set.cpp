// Writes the marker of a deprecated database.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbDeprecatedSet(QLIBDB *pDb, int iValue) {
    if (pDb == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The four little-endian bytes are the length GetInt32Record requires when
    // QLIBCBdbDeprecatedGet reads the marker back.
    const qlib::bdb::Int32Record value = qlib::bdb::EncodeInt32(iValue);
    // sizeof counts the key's NUL, matching the key that QLIBCBdbDeprecatedGet reads.
    return QLIBCBdbSet(pDb, qlib::bdb::kDeprecatedKey, sizeof qlib::bdb::kDeprecatedKey, value.data(),
                       static_cast<int>(value.size()));
}
