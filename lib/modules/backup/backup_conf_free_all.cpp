// Frees the records of QUILBackupConfGetAll.
#include <cstdlib>

#include "backup/backup_internal.h"
#include "qlib/base/raise.h"
#include "quil/backup.h"

void QUILBackupConfFreeAll(void **ppConf, int nConf, int iKind) {
    // An unknown kind is only logged, and nothing is freed.
    if (quil::backup::KindOf(iKind) == nullptr) {
        platform::Log(LOG_ERR, "%s:%d Failed to free backup conf struct due to bad backup type [%d]!", QLIB_MODULE,
                      __LINE__, iKind);
        return;
    }
    // A null array frees no records; otherwise the first nConf records are freed, then the array
    // itself.
    for (int i = 0; ppConf != nullptr && i < nConf; ++i) {
        std::free(ppConf[i]);
    }
    std::free(ppConf);
}
