#include <signal.h>

#include "qlib/proc.h"

// 1 when signal 0 can be sent to the process whose pid szFile holds, else 0
// (also for a missing file or one without a pid).
int QLIBCProcAliveByPidFile(const char *szFile) {
    const int pid = QLIBCProcPidFileRead(szFile);
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 ? 1 : 0;
}
