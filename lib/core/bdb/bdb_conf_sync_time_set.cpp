// Records the time of the last synchronisation of the whole database.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbConfSyncTimeSet(QLIBDB *pDb, int iTime) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0)) {
        return -1;
    }
    const qlib::bdb::Int32Record value = qlib::bdb::EncodeInt32(iTime);
    return QLIBCBdbSet(pDb, qlib::bdb::kConfSyncTimeKey.data(), static_cast<int>(qlib::bdb::kConfSyncTimeKey.size()),
                       value.data(), static_cast<int>(value.size()));
}
