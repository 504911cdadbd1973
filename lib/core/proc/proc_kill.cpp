#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

namespace {

constexpr auto kGraceAfterTerm = std::chrono::milliseconds(100);

void SignalAll(const int *pids, int count, int signal) {
    for (int i = 0; i < count; ++i) {
        if (pids[i] > 0) {
            kill(pids[i], signal);
        }
    }
}

// Pids of the processes found by name, at most the list's slots: the count,
// or -1 when the process list failed.
int ListByName(const char *szName, int *pids) {
    const int found = QLIBCPs(szName, pids, qlib::proc::kMaxListedPids);
    return found < 0 ? -1 : std::min(found, qlib::proc::kMaxListedPids);
}

}  // namespace

// Ends the processes whose process-list line contains szName: SIGKILL with
// bForce, else SIGTERM and, 100 ms later, SIGKILL for those still found.
// Returns the number signalled in the first pass (at most 256), 0 when none
// was found, -1 when a process list failed (0x0D00 for a NULL name).
int QLIBCProcKill(const char *szName, int bForce) {
    if (szName == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    int pids[qlib::proc::kMaxListedPids];
    const int listed = ListByName(szName, pids);
    if (listed <= 0) {
        return listed;
    }
    SignalAll(pids, listed, bForce ? SIGKILL : SIGTERM);
    if (!bForce) {
        std::this_thread::sleep_for(kGraceAfterTerm);
    }
    const int remaining = ListByName(szName, pids);
    if (remaining < 0) {
        return -1;
    }
    SignalAll(pids, remaining, SIGKILL);
    return listed;
}
