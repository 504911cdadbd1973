// Stores one net backup task.
#include "backup/backup_internal.h"
#include "quil/backup.h"

int QUILNetBkpConfSetOne(const char *szOldName, const QUILNETBKPCONF *pConf) {
    return quil::backup::RecordSetOne(*quil::backup::KindOf(QUIL_BKP_KIND_NET), szOldName, pConf);
}
