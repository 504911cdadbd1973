#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

// 1 when a process-list line contains szName (see QLIBCPs), else 0.
int QLIBCProcIsProcAlive(const char *szName) {
    if (szName == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    int pids[qlib::proc::kMaxListedPids];
    return QLIBCPs(szName, pids, qlib::proc::kMaxListedPids) > 0 ? 1 : 0;
}
