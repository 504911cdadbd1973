#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <optional>
#include <string>

#include "platform/command.h"
#include "platform/path.h"
#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

namespace {

// Arguments passed after the program name; more are cut off.
constexpr int kMaxArguments = 30;

// The wake pipe: read end, write end; -1 while no timed run is active. The
// SIGCHLD handler writes one byte into it, so that the end of the child
// wakes up the select of the run.
volatile sig_atomic_t gWakePipe[2] = {-1, -1};

void WakeOnChildSignal(int) {
    const int saved_errno = errno;
    const int fd = gWakePipe[1];
    if (fd >= 0) {
        const char byte = '\0';
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

// Owns the wake pipe for the duration of a run.
class WakePipe {
public:
    WakePipe() = default;
    WakePipe(const WakePipe &) = delete;
    WakePipe &operator=(const WakePipe &) = delete;
    ~WakePipe() {
        for (auto &fd : gWakePipe) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }

    bool Open() {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            return false;
        }
        gWakePipe[0] = fds[0];
        gWakePipe[1] = fds[1];
        return true;
    }
    int ReadEnd() const { return gWakePipe[0]; }
    void Drain() const {
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(ReadEnd(), buffer, sizeof buffer);
            if (got <= 0 && !(got < 0 && errno == EINTR)) {
                return;
            }
        }
    }
};

// Routes SIGCHLD to the wake pipe; the previous action (with its
// SA_NOCLDWAIT) comes back at the end of the run.
class ChildSignalWakes {
public:
    ChildSignalWakes() = default;
    ChildSignalWakes(const ChildSignalWakes &) = delete;
    ChildSignalWakes &operator=(const ChildSignalWakes &) = delete;
    ~ChildSignalWakes() {
        if (installed_) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }

    bool Install() {
        struct sigaction wake {};
        wake.sa_handler = WakeOnChildSignal;
        sigemptyset(&wake.sa_mask);
        wake.sa_flags = SA_RESTART;
        installed_ = sigaction(SIGCHLD, &wake, &saved_) == 0;
        return installed_;
    }

private:
    struct sigaction saved_ {};
    bool installed_ = false;
};

// The child's result once it has ended, or nullopt while it still runs.
std::optional<int> ResultIfEnded(pid_t pid) {
    int wait_status = 0;
    for (;;) {
        const pid_t reaped = waitpid(pid, &wait_status, WNOHANG);
        if (reaped == pid) {
            return qlib::proc::StatusOf(wait_status);
        }
        if (reaped == 0) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            return errno == ECHILD ? 0 : -1;
        }
    }
}

enum class Wait { kEnded, kTimedOut, kFailed };

// Waits for the end of the child, woken by the wake pipe, for at most
// `seconds`; on kEnded `result` holds the child's result.
Wait AwaitChild(pid_t pid, const WakePipe &pipe, unsigned long seconds, int &result) {
    timeval remaining{};
    remaining.tv_sec = static_cast<time_t>(seconds < static_cast<unsigned long>(INT_MAX) ? seconds : INT_MAX);
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(pipe.ReadEnd(), &readable);
        // The system leaves the time still to wait in `remaining`.
        const int ready = select(pipe.ReadEnd() + 1, &readable, nullptr, nullptr, &remaining);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Wait::kFailed;
        }
        if (ready == 0) {
            return Wait::kTimedOut;
        }
        pipe.Drain();
        // The signal may have come from another child of the caller.
        if (const auto ended = ResultIfEnded(pid)) {
            result = *ended;
            return Wait::kEnded;
        }
    }
}

void Terminate(pid_t pid) {
    kill(pid, SIGTERM);
    kill(pid, SIGKILL);
    qlib::proc::WaitForChild(pid);
}

// The program name, then the arguments up to the first NULL, at most 30.
void AddArguments(qlib::proc::ArgVector &argv, const char *first, va_list more) {
    const char *arg = first;
    for (int count = 1; arg != nullptr; ++count) {
        argv.Add(arg);
        if (count == kMaxArguments) {
            break;
        }
        arg = va_arg(more, const char *);
    }
}

int RunWithTimeOut(const std::string &program, char *const *args, unsigned long seconds) {
    WakePipe pipe;
    ChildSignalWakes wake;
    if (!pipe.Open() || !wake.Install()) {
        QLIB_RAISE(QLIB_ERR_CHILD);
        return -1;
    }
    platform::RunBeforeChildStart();
    const pid_t pid = fork();
    if (pid == 0) {
        qlib::proc::DetachForExec();
        qlib::proc::ExecProgram(program, args, nullptr);
        _exit(qlib::proc::kExecFailedStatus);
    }
    int result = -1;
    if (pid > 0) {
        switch (AwaitChild(pid, pipe, seconds, result)) {
            case Wait::kEnded:
                break;
            case Wait::kTimedOut:
                Terminate(pid);
                QLIB_RAISE(QLIB_ERR_TIMEOUT);
                return -1;
            case Wait::kFailed:
                Terminate(pid);
                result = -1;
                break;
        }
    }
    if (result == -1) {
        QLIB_RAISE(QLIB_ERR_CHILD);
    }
    return result;
}

}  // namespace

// Runs szfProg with the NULL-terminated arguments (at most 30) and the
// caller's environment, standard streams on "/dev/null", and waits at most
// ulSecTimeout seconds. Returns the exit status (255 when the program could
// not be run), or -1: 0x2E00 when the time ran out (the child is killed and
// reaped), 0x2A00 for other failures, 0x0D00 for bad arguments. Only one
// timed run may be active in a process.
int QLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, const char *szArg1, ...) {
    if (QLIB_BAD_ARG(0 < ulSecTimeout, ulSecTimeout) || QLIB_BAD_ARG(((void *)0) != szfProg, 0) ||
        QLIB_BAD_ARG(0 != *szfProg, *szfProg)) {
        return -1;
    }
    qlib::proc::ArgVector argv;
    argv.Add(szfProg);
    va_list more;
    va_start(more, szArg1);
    AddArguments(argv, szArg1, more);
    va_end(more);
    return RunWithTimeOut(platform::Program(szfProg), argv.Terminated(), ulSecTimeout);
}
