// Reads the marker of a deprecated database: its value, or -1.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbDeprecatedGet(QLIBDB *pDb) {
    if (pDb == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    int iValue = 0;
    if (qlib::bdb::GetInt32Record(pDb, qlib::bdb::kDeprecatedKey, sizeof qlib::bdb::kDeprecatedKey, &iValue) != 0) {
        return -1;
    }
    return iValue;
}
