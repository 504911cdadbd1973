// Helpers shared by the process operations: the child's set-up before it runs
// a program, waiting for a child, the SIGCHLD discard flag, and the process
// table read by the queries by name.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/file.h"

namespace qlib::proc {

// Exit status of a child that could not run its program.
inline constexpr int kExecFailedStatus = 255;

// Slots of the process list used by the queries and the kill by name.
inline constexpr int kMaxListedPids = 256;

// While alive, SIGCHLD does not carry SA_NOCLDWAIT, so that the status of a
// child can be collected; the previous action is put back at the end.
class ChildStatusKept {
public:
    ChildStatusKept();
    ChildStatusKept(const ChildStatusKept &) = delete;
    ChildStatusKept &operator=(const ChildStatusKept &) = delete;
    ~ChildStatusKept();

private:
    struct sigaction saved_ {};
    bool cleared_ = false;
};

// An argument vector for exec: the strings are kept alive by the caller.
class ArgVector {
public:
    void Add(const char *arg) { args_.push_back(const_cast<char *>(arg)); }
    // The NULL-terminated vector.
    char *const *Terminated() {
        if (args_.empty() || args_.back() != nullptr) {
            args_.push_back(nullptr);
        }
        return args_.data();
    }

private:
    std::vector<char *> args_;
};

// In a child: descriptors 0, 1 and 2 on "/dev/null".
void RedirectStandardStreams();

// In a child that is about to run a program: standard streams on
// "/dev/null", the lock-file streams closed, a session of its own and "/" as
// working directory.
void DetachForExec();

// Runs `program` with `argv` (and `envp` when not NULL) in this process; a
// name without a slash is looked up in PATH. Returns only on failure.
void ExecProgram(const std::string &program, char *const argv[], char *const envp[]);

// Forks a child that sets up its standard streams with `setStreams` (false:
// the child ends as a program that could not be run), closes the lock-file
// streams, starts a session of its own and runs `program` with `argv` in
// the caller's environment and working directory. The child's id, or -1.
template <typename SetStreams>
pid_t ForkProgram(const std::string &program, char *const argv[], SetStreams &&setStreams) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setStreams()) {
            QLIBCFileLockCloseAll();
            setsid();
            ExecProgram(program, argv, nullptr);
        }
        // A program that cannot be run ends the child abnormally.
        raise(SIGKILL);
        _exit(kExecFailedStatus);
    }
    return pid;
}

// Converts a wait status: the exit status of a normal end, -1 for a signal.
int StatusOf(int wait_status);

// Waits for the child `pid`, retrying when interrupted. The exit status, -1
// for a signal or a failed wait, 0 when the system discarded the status.
int WaitForChild(pid_t pid);

// One line of the process list: the pid first, then the command line with
// its arguments, or the command name in brackets for kernel threads and
// zombies.
struct ProcessLine {
    pid_t pid;
    std::string text;
};

// The process list of this machine, or nullopt when it cannot be read.
std::optional<std::vector<ProcessLine>> ReadProcessList();

bool Contains(std::string_view text, std::string_view part);

}  // namespace qlib::proc
