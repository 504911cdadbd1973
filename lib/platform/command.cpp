/*
 * Runs external commands through posix_spawn with the child's streams and signals set up as
 * std::system does, then either returns the child's id, waits for its status, or feeds it input
 * while capturing its output. Shared state: gChildrenOutput is the fallback for children's stdout
 * and stderr, gBeforeChildStart a hook run before each start, and gChildrenReadingNothingHeld
 * counts open scopes that turn the hook off. Every start goes through Start; RunCommand and
 * RunCommandCapture hold CommandSignals until the child is reaped, while StartCommand restores the
 * signals as soon as the child is started.
 */
#include "platform/command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "core/include/qlib/base/raii.h"
#include "platform/path.h"

extern char **environ;

namespace platform {

namespace {

constexpr const char *kDevNull = "/dev/null";
constexpr size_t kReadChunk = 4096;

int gChildrenOutput = -1;
BeforeChildStart gBeforeChildStart = nullptr;
int gChildrenReadingNothingHeld = 0;  // open ChildReadsNothingHeld scopes

// While a command runs, the caller ignores SIGINT and SIGQUIT (a key typed
// at the terminal stops the command, not the caller) and holds SIGCHLD back;
// the command starts with the caller's mask and with the default action for
// the two signals that the caller did not ignore already. As std::system.
class CommandSignals {
public:
    // Old actions and mask are saved so the destructor restores exactly them; blocking SIGCHLD
    // keeps a caller's handler from reaping the child before waitpid does.
    CommandSignals() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInt_);
        sigaction(SIGQUIT, &ignore, &savedQuit_);
        sigset_t childSignal;
        sigemptyset(&childSignal);
        sigaddset(&childSignal, SIGCHLD);
        sigprocmask(SIG_BLOCK, &childSignal, &savedMask_);
    }
    ~CommandSignals() {
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGQUIT, &savedQuit_, nullptr);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    CommandSignals(const CommandSignals &) = delete;
    CommandSignals &operator=(const CommandSignals &) = delete;

    // The child's signal set-up.
    void Prepare(posix_spawnattr_t *attr) const {
        sigset_t defaults;
        sigemptyset(&defaults);
        // Only a signal the caller did not already ignore is reset to default in the child; an
        // ignored one stays ignored across exec.
        if (savedInt_.sa_handler != SIG_IGN) {
            sigaddset(&defaults, SIGINT);
        }
        if (savedQuit_.sa_handler != SIG_IGN) {
            sigaddset(&defaults, SIGQUIT);
        }
        posix_spawnattr_setsigdefault(attr, &defaults);
        posix_spawnattr_setsigmask(attr, &savedMask_);
        posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedQuit_ {};
    sigset_t savedMask_{};
};

// The spawn attributes and file actions of one start, released on every path.
class SpawnSetup {
public:
    // ok_ is true only when both inits succeed; if the second fails the first is undone, so the
    // destructor destroys both or neither.
    SpawnSetup() : ok_(posix_spawnattr_init(&attr_) == 0) {
        if (ok_ && posix_spawn_file_actions_init(&actions_) != 0) {
            posix_spawnattr_destroy(&attr_);
            ok_ = false;
        }
    }
    ~SpawnSetup() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
            posix_spawnattr_destroy(&attr_);
        }
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t *attr() { return &attr_; }
    posix_spawn_file_actions_t *actions() { return &actions_; }

    // The child's stream `target` is `fd`, or "/dev/null" when `fd` is -1 and
    // `null` is set; else `fallback` when it is set, else it stays the
    // caller's.
    bool Stream(int target, int fd, bool null, int openFlags, int fallback = -1) {
        // Order: an explicit fd, then /dev/null when quiet, then the fallback, else inherited.
        // Stdin never takes /dev/null or a fallback.
        if (fd >= 0) {
            return posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0;
        }
        if (null) {
            return posix_spawn_file_actions_addopen(&actions_, target, kDevNull, openFlags, 0) == 0;
        }
        if (fallback >= 0) {
            return posix_spawn_file_actions_adddup2(&actions_, fallback, target) == 0;
        }
        return true;
    }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_;
};

int WaitFor(pid_t pid) {
    int status = 0;
    // waitpid is retried when a signal interrupts it; the raw wait status is returned for
    // CommandExitStatus to decode.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// Starts the command with the given streams; the child's id, or -1 with errno.
pid_t Start(const Command &command, const CommandStreams &streams, const CommandSignals &signals) {
    RunBeforeChildStart();
    // argv[0] is the resolved path that posix_spawn runs; two extra slots hold it and the closing
    // null.
    const std::string program = Program(command.program);
    std::vector<char *> argv;
    argv.reserve(command.args.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &arg : command.args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ok()) {
        errno = ENOMEM;
        return -1;
    }
    signals.Prepare(setup.attr());
    if (!setup.Stream(STDIN_FILENO, streams.input, false, O_RDONLY) ||
        !setup.Stream(STDOUT_FILENO, streams.output, streams.quiet, O_WRONLY, gChildrenOutput) ||
        !setup.Stream(STDERR_FILENO, -1, streams.quiet, O_WRONLY, gChildrenOutput)) {
        errno = ENOMEM;
        return -1;
    }
    pid_t pid = 0;
    // posix_spawn returns its error instead of setting errno, so it is copied into errno for the
    // caller.
    const int spawnError = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (spawnError != 0) {
        errno = spawnError;
        return -1;
    }
    return pid;
}

// Gives `input` to the child on `in` (a stream socket: a child that stops
// reading makes a send fail, it sends this process no SIGPIPE) while it reads
// what the child prints from `out`, until the child closes its output.
void Exchange(int in, int out, std::string_view input, std::string *output) {
    size_t sent = 0;
    qlib::UniqueFd inHolder(in);
    if (input.empty()) {
        inHolder.reset();
    }
    while (true) {
        pollfd fds[2] = {{out, POLLIN, 0}, {inHolder.get(), POLLOUT, 0}};
        // Once the input end is closed only the output is polled and fds[1] is ignored.
        const nfds_t count = inHolder ? 2 : 1;
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            // MSG_DONTWAIT stops a full socket from blocking while the child's output also needs
            // reading, which could stall both sides.
            const ssize_t n = send(inHolder.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            }
            // Example: with 10 bytes to send and a send of 6, sent is 6 and the socket stays open;
            // after the next 4 it is 10 and the input end is closed.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
                inHolder.reset();  // the end of its input
            }
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            char chunk[kReadChunk];
            const ssize_t n = read(out, chunk, sizeof chunk);
            // A read of 0 means every write end of the pipe is closed, which is why the parent
            // drops its own right after the start.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
            if (n > 0) {
                output->append(chunk, static_cast<size_t>(n));
            }
        }
    }
}

}  // namespace

void SetChildrenOutput(int fd) { gChildrenOutput = fd; }

BeforeChildStart SetBeforeChildStart(BeforeChildStart hook) { return std::exchange(gBeforeChildStart, hook); }

ChildReadsNothingHeld::ChildReadsNothingHeld() { ++gChildrenReadingNothingHeld; }

ChildReadsNothingHeld::~ChildReadsNothingHeld() { --gChildrenReadingNothingHeld; }

void RunBeforeChildStart() {
    // Scopes nest: the hook stays off until the last open one ends.
    if (gBeforeChildStart != nullptr && gChildrenReadingNothingHeld == 0) {
        gBeforeChildStart();
    }
}

int ChildrenOutput() { return gChildrenOutput; }

std::string CommandLine(const Command &command) {
    std::string line = ShellQuote(Program(command.program));
    for (const std::string &arg : command.args) {
        line += ' ';
        line += ShellQuote(arg);
    }
    return line;
}

pid_t StartCommand(const Command &command, const CommandStreams &streams) {
    const CommandSignals signals;
    return Start(command, streams, signals);
}

int RunCommand(const Command &command, const CommandStreams &streams) {
    const CommandSignals signals;
    const pid_t pid = Start(command, streams, signals);
    return pid < 0 ? -1 : WaitFor(pid);
}

int RunCommandCapture(const Command &command, std::string *output, const CommandStreams &streams,
                      std::string_view input) {
    int pipeFds[2];
    // The child gets the write end only by dup2 onto stdout, which clears close-on-exec on the
    // copy; no other started process inherits the pipe.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    qlib::UniqueFd readEnd(pipeFds[0]);
    qlib::UniqueFd writeEnd(pipeFds[1]);
    qlib::UniqueFd inParent;
    qlib::UniqueFd inChild;
    CommandStreams childStreams = streams;
    childStreams.output = writeEnd.get();
    if (!input.empty()) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return -1;
        }
        inParent.reset(pair[0]);
        inChild.reset(pair[1]);
        shutdown(inChild.get(), SHUT_WR);
        childStreams.input = inChild.get();
    }
    const CommandSignals signals;
    const pid_t pid = Start(command, childStreams, signals);
    // Without closing the parent's copy of the write end, the read loop would never see end of
    // file.
    writeEnd.reset();
    inChild.reset();
    if (pid < 0) {
        return -1;
    }
    std::string captured;
    // Exchange takes ownership of the input socket and closes it; with no input it receives -1.
    Exchange(inParent.release(), readEnd.get(), input, &captured);
    // If Exchange stopped early, a child still writing gets an error instead of blocking forever
    // on a full pipe.
    readEnd.reset();
    const int status = WaitFor(pid);
    // A null output still drains the child's output; what was read is then discarded.
    if (output != nullptr) {
        *output = std::move(captured);
    }
    return status;
}

int CommandExitStatus(int waitStatus) {
    if (waitStatus < 0) {
        return -1;
    }
    // Example: a child killed by signal 9 gives 137, exit(3) gives 3, and a failed wait (-1) stays
    // -1.
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

}  // namespace platform
