#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/command.h"
#include "platform/path.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

namespace {

// In the child: its output on `fdOut`, its input on "/dev/null"; its error
// output stays the caller's, where the program's complaints are seen: the
// children's output when the program set one (platform/command.h).
bool SetStreams(int fdOut) {
    const int errors = platform::ChildrenOutput();
    if (errors >= 0 && errors != STDERR_FILENO && dup2(errors, STDERR_FILENO) != STDERR_FILENO) {
        return false;
    }
    if (fdOut == STDOUT_FILENO) {
        // dup2 onto itself would leave close-on-exec set.
        const int flags = fcntl(fdOut, F_GETFD);
        if (flags < 0 || fcntl(fdOut, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
            return false;
        }
    } else if (dup2(fdOut, STDOUT_FILENO) != STDOUT_FILENO) {
        return false;
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0) {
        return false;
    }
    if (null == STDIN_FILENO) {
        return true;
    }
    const bool moved = dup2(null, STDIN_FILENO) == STDIN_FILENO;
    close(null);
    return moved;
}

}  // namespace

// Runs szProg with the argument vector apszArgv as it stands, the caller's
// environment, working directory and error output (or the children's output), its input on "/dev/null"
// and its standard output on the descriptor fdOut (a file the caller opened,
// or the caller's own output), and waits: no shell comes between the program
// and its output. The exit status, or -1 with 0x2A00 (also when the program
// could not be run).
int QLIBCExecvToFd(const char *szProg, char *const apszArgv[], int fdOut) {
    if (szProg == nullptr || apszArgv == nullptr || fdOut < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string program = platform::Program(szProg);

    qlib::proc::ChildStatusKept keep_status;
    const pid_t pid = qlib::proc::ForkProgram(program, apszArgv, [fdOut] { return SetStreams(fdOut); });
    const int result = pid < 0 ? -1 : qlib::proc::WaitForChild(pid);
    if (result == -1) {
        QLIB_RAISE(QLIB_ERR_CHILD);
    }
    return result;
}
