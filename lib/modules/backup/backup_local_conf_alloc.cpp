// A local backup task record from the task's keys.
#include "backup/backup_internal.h"
#include "quil/backup.h"

QUILLOCALBKPCONF *QUILLocalBkpConfAlloc(const char *szName, const QLIBSZHASH *pHash) {
    return static_cast<QUILLOCALBKPCONF *>(
        quil::backup::RecordAlloc(*quil::backup::KindOf(QUIL_BKP_KIND_LOCAL), szName, pHash));
}
