#include <signal.h>

#include <cerrno>

#include "qlib/proc.h"

// 1 when pid names a process that exists (a signal could be sent to it, or
// only the permission is missing), else 0. Zero and negative values name
// groups of processes, not one process: 0.
int QLIBCProcIsAlive(pid_t pid) {
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
