#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/command.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

namespace {

// In the first child: starts the worker and leaves at once, so that the
// worker is adopted by the init process. Returns only in the worker.
void ForkWorkerAndLeave() {
    const pid_t worker = fork();
    if (worker < 0) {
        const int error = errno;
        platform::Log(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", QLIB_MODULE, __LINE__, error);
        _exit(qlib::proc::kExecFailedStatus);
    }
    if (worker > 0) {
        _exit(0);
    }
}

// The caller collects the first child, which ends at once.
void WaitForAnyChild() {
    int wait_status = 0;
    while (waitpid(-1, &wait_status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Starts a detached worker: returns 1 in the caller, 0 in a grandchild that
// nobody waits for (standard streams on "/dev/null"), -1 (0x2A00) when the
// first fork failed. Waits for any child of the caller on the way.
int QLIBCProcForkNoWaitChild(void) {
    platform::RunBeforeChildStart();
    const pid_t first = fork();
    if (first < 0) {
        QLIB_RAISE(QLIB_ERR_CHILD);
        return -1;
    }
    if (first > 0) {
        WaitForAnyChild();
        return 1;
    }
    ForkWorkerAndLeave();
    // Its parent must have gone before the worker goes on.
    sleep(1);
    qlib::proc::RedirectStandardStreams();
    return 0;
}
