// Tells whether the database was synchronised at another time than iTime.
#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

int QLIBCBdbIsNeedToRebuild(QLIBDB *pDb, int iTime) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0)) {
        return -1;
    }
    int iSyncTime = 0;
    if (qlib::bdb::GetInt32Record(pDb, qlib::bdb::kConfSyncTimeKey.data(),
                                  static_cast<int>(qlib::bdb::kConfSyncTimeKey.size()), &iSyncTime) != 0) {
        return -1;
    }
    return iSyncTime != iTime ? 1 : 0;
}
