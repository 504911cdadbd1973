// Stores one cloud backup task.
#include "backup/backup_internal.h"
#include "quil/backup.h"

int QUILNetBkpS3ConfSetOne(const char *szOldName, const QUILNETBKPS3CONF *pConf) {
    return quil::backup::RecordSetOne(*quil::backup::KindOf(QUIL_BKP_KIND_S3), szOldName, pConf);
}
