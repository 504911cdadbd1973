// Stores one local backup task.
#include "backup/backup_internal.h"
#include "quil/backup.h"

int QUILLocalBkpConfSetOne(const char *szOldName, const QUILLOCALBKPCONF *pConf) {
    return quil::backup::RecordSetOne(*quil::backup::KindOf(QUIL_BKP_KIND_LOCAL), szOldName, pConf);
}
