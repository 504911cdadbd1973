#include <unistd.h>

#include <string>

#include "platform/path.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

// Runs szProg with the argument vector apszArgv as it stands and the caller's
// environment and working directory; the child's standard streams are on
// "/dev/null". With bWait the exit status (or -1 with 0x2A00, also when the
// program could not be run), else 0 once the child is started.
int QLIBCExecv(const char *szProg, char *const apszArgv[], int bWait) {
    if (szProg == nullptr || apszArgv == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string program = platform::Program(szProg);

    qlib::proc::ChildStatusKept keep_status;
    const pid_t pid = qlib::proc::ForkProgram(program, apszArgv, [] {
        qlib::proc::RedirectStandardStreams();
        return true;
    });
    int result = -1;
    if (pid > 0) {
        result = bWait ? qlib::proc::WaitForChild(pid) : 0;
    }
    if (result == -1) {
        QLIB_RAISE(QLIB_ERR_CHILD);
    }
    return result;
}
