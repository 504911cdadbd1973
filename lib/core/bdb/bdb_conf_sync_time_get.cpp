// Reads the time of the last synchronisation of the whole database.
#include <cstdlib>

#include "bdb/bdb_internal.h"
#include "qlib/base/raise.h"

// *ppValue receives the time: into the caller's int when *ppValue is set,
// otherwise into a new heap int that the caller frees.
int QLIBCBdbConfSyncTimeGet(QLIBDB *pDb, int **ppValue) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0)) {
        return -1;
    }
    if (ppValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    int iTime = 0;
    if (qlib::bdb::GetInt32Record(pDb, qlib::bdb::kConfSyncTimeKey.data(),
                                  static_cast<int>(qlib::bdb::kConfSyncTimeKey.size()), &iTime) != 0) {
        return -1;
    }
    if (*ppValue == nullptr) {
        *ppValue = static_cast<int *>(std::malloc(sizeof(int)));
        if (*ppValue == nullptr) {
            QLIB_RAISE(QLIB_ERR_NO_MEMORY);
            return -1;
        }
    }
    **ppValue = iTime;
    return 0;
}
