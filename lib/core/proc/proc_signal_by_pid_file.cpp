#include <signal.h>

#include "qlib/base/raise.h"
#include "qlib/proc.h"

// Sends iSignal to the process whose pid szFile holds. 0, or -1: 0x0D00 for
// a NULL file or a negative signal, 0x0900 when the file yields no pid
// greater than 0, 0x8100 when the signal could not be sent.
int QLIBCProcSignalByPidFile(const char *szFile, int iSignal) {
    if (szFile == nullptr || iSignal < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int pid = QLIBCProcPidFileRead(szFile);
    if (pid <= 0) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    if (kill(pid, iSignal) != 0) {
        QLIB_RAISE(QLIB_ERR_SIGNAL);
        return -1;
    }
    return 0;
}
