#include <unistd.h>

#include "platform/command.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

// Forks. The child returns 0 with its standard streams on "/dev/null"; the
// parent gets the child's pid, or -1 (0x2A00) when the fork failed.
pid_t QLIBCProcFork(void) {
    platform::RunBeforeChildStart();
    const pid_t pid = fork();
    if (pid < 0) {
        platform::Log(LOG_ERR, "%s:%d fork error, errno=%m", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_CHILD);
        return -1;
    }
    if (pid == 0) {
        qlib::proc::RedirectStandardStreams();
    }
    return pid;
}
