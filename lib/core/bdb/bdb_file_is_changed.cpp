// Tells whether a source file changed since it was last synchronised into the
// database.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "bdb/bdb_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"

// 1 when no synchronisation time is recorded for the file, when its status
// cannot be read, or when its modification time is more than iTolerance
// seconds away from the recorded one; 0 otherwise; -1 for bad arguments.
int QLIBCBdbFileIsChanged(QLIBDB *pDb, const char *szFileName, int iTolerance) {
    if (QLIB_BAD_ARG(((void *)0) != pDb, 0) || QLIB_BAD_ARG(((void *)0) != szFileName, 0)) {
        return -1;
    }
    int timeSync = 0;
    if (QLIBCBdbFileSyncTimeGet(pDb, szFileName, &timeSync) != 0) {
        return 1;
    }
    struct stat st {};
    if (stat(platform::Resolve(szFileName).c_str(), &st) != 0) {
        return 1;
    }
    const int64_t distance = std::llabs(static_cast<int64_t>(static_cast<int>(st.st_mtime)) - timeSync);
    return distance > iTolerance ? 1 : 0;
}
