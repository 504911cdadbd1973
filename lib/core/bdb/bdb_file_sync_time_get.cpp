// Reads the modification time a source file had when it was last
// synchronised into the database.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbFileSyncTimeGet(QLIBDB *pDb, const char *szFileName, int *ptimeSync) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0) || QLIB_BAD_ARG(NULL != szFileName, 0) ||
        QLIB_BAD_ARG(NULL != ptimeSync, 0)) {
        return -1;
    }
    std::array<char, qlib::bdb::kFileSyncTimeKeyMax> key{};
    int cbKey = 0;
    if (!qlib::bdb::MakeFileSyncTimeKey(szFileName, key, &cbKey)) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return qlib::bdb::GetInt32Record(pDb, key.data(), cbKey, ptimeSync);
}
