#include <cstdlib>

#include "platform/command.h"
#include "proc/proc_internal.h"
#include "qlib/proc.h"

// Runs szCmd through the system shell and returns its status as a wait
// status (the exit status times 256), -1 when the shell could not be run;
// 0 for NULL.
int QLIBCSystem(const char *szCmd) {
    if (szCmd == nullptr) {
        return 0;
    }
    qlib::proc::ChildStatusKept keep_status;
    platform::RunBeforeChildStart();
    return std::system(szCmd);
}
