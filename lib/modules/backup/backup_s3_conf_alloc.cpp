// A cloud backup task record from the task's keys.
#include "backup/backup_internal.h"
#include "quil/backup.h"

QUILNETBKPS3CONF *QUILNetBkpS3ConfAlloc(const char *szName, const QLIBSZHASH *pHash) {
    return static_cast<QUILNETBKPS3CONF *>(
        quil::backup::RecordAlloc(*quil::backup::KindOf(QUIL_BKP_KIND_S3), szName, pHash));
}
