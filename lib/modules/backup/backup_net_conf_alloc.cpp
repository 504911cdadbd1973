// A net backup task record from the task's keys.
#include "backup/backup_internal.h"
#include "quil/backup.h"

QUILNETBKPCONF *QUILNetBkpConfAlloc(const char *szName, const QLIBSZHASH *pHash) {
    return static_cast<QUILNETBKPCONF *>(
        quil::backup::RecordAlloc(*quil::backup::KindOf(QUIL_BKP_KIND_NET), szName, pHash));
}
