#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/command.h"
#include "platform/path.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

using qlib::proc::ArgVector;

// Runs szProg with up to four arguments (the first NULL ends them) and waits.
// The child has its standard streams on "/dev/null", a session of its own,
// "/" as working directory and an environment holding PATH only. Returns the
// exit status (255 when the program could not be run) or -1 with 0x2A00.
int QLIBCExec(const char *szProg, const char *szArg1, const char *szArg2, const char *szArg3, const char *szArg4) {
    if (szProg == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    ArgVector argv;
    argv.Add(szProg);
    for (const char *arg : std::array{szArg1, szArg2, szArg3, szArg4}) {
        if (arg == nullptr) {
            break;
        }
        argv.Add(arg);
    }
    // The environment is reduced to the caller's PATH.
    ArgVector envp;
    std::string path_entry;
    if (const char *path = getenv("PATH")) {
        path_entry = std::string("PATH=") + path;
        envp.Add(path_entry.c_str());
    }
    const std::string program = platform::Program(szProg);
    char *const *args = argv.Terminated();
    char *const *env = envp.Terminated();

    platform::RunBeforeChildStart();
    qlib::proc::ChildStatusKept keep_status;
    const pid_t pid = fork();
    if (pid == 0) {
        qlib::proc::DetachForExec();
        qlib::proc::ExecProgram(program, args, env);
        _exit(qlib::proc::kExecFailedStatus);
    }
    const int result = pid < 0 ? -1 : qlib::proc::WaitForChild(pid);
    if (result == -1) {
        QLIB_RAISE(QLIB_ERR_CHILD);
    }
    return result;
}
