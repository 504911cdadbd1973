#include "proc/proc_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "qlib/base/raii.h"
#include "qlib/file.h"

namespace qlib::proc {

ChildStatusKept::ChildStatusKept() {
    if (sigaction(SIGCHLD, nullptr, &saved_) != 0 || (saved_.sa_flags & SA_NOCLDWAIT) == 0) {
        return;
    }
    struct sigaction kept = saved_;
    kept.sa_flags &= ~SA_NOCLDWAIT;
    cleared_ = sigaction(SIGCHLD, &kept, nullptr) == 0;
}

ChildStatusKept::~ChildStatusKept() {
    if (cleared_) {
        sigaction(SIGCHLD, &saved_, nullptr);
    }
}

void RedirectStandardStreams() {
    // The host's null device, also on a simulated appliance: its /dev holds
    // only the simulated devices.
    const int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (fd != target) {
            dup2(fd, target);
        }
    }
    if (fd > STDERR_FILENO) {
        close(fd);
    }
}

void DetachForExec() {
    RedirectStandardStreams();
    QLIBCFileLockCloseAll();
    setsid();
    // The host's root: the child must not keep any directory of the caller busy.
    if (chdir("/") != 0) {
        // The program still runs, from wherever the caller was.
    }
}

void ExecProgram(const std::string &program, char *const argv[], char *const envp[]) {
    if (envp != nullptr) {
        execvpe(program.c_str(), argv, envp);
    } else {
        execvp(program.c_str(), argv);
    }
}

int StatusOf(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    return -1;
}

int WaitForChild(pid_t pid) {
    int wait_status = 0;
    for (;;) {
        if (waitpid(pid, &wait_status, 0) == pid) {
            return StatusOf(wait_status);
        }
        if (errno == EINTR) {
            continue;
        }
        // ECHILD: the system reaped the child itself and dropped its status.
        return errno == ECHILD ? 0 : -1;
    }
}

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// The whole content of a small kernel file, or nullopt when it cannot be read
// (the process may have gone meanwhile).
std::optional<std::string> ReadWhole(const std::string &path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string content;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd.get(), chunk, sizeof chunk);
        if (got > 0) {
            content.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<pid_t> PidOfEntry(const char *name) {
    const std::string_view text(name);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// The arguments separated by blanks, as ps prints them.
std::string JoinArguments(std::string cmdline) {
    while (!cmdline.empty() && cmdline.back() == '\0') {
        cmdline.pop_back();
    }
    for (char &c : cmdline) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return cmdline;
}

std::optional<std::string> CommandOf(const std::string &dir) {
    auto cmdline = ReadWhole(dir + "/cmdline");
    if (!cmdline) {
        return std::nullopt;
    }
    std::string command = JoinArguments(std::move(*cmdline));
    if (!command.empty()) {
        return command;
    }
    // Kernel threads and zombies have no arguments: their name in brackets.
    auto comm = ReadWhole(dir + "/comm");
    if (!comm) {
        return std::nullopt;
    }
    while (!comm->empty() && comm->back() == '\n') {
        comm->pop_back();
    }
    return "[" + *comm + "]";
}

std::string FormatLine(pid_t pid, const std::string &command) {
    char number[16];
    std::snprintf(number, sizeof number, "%5d ", static_cast<int>(pid));
    return number + command;
}

}  // namespace

std::optional<std::vector<ProcessLine>> ReadProcessList() {
    // The host's process table, also on a simulated appliance: the processes
    // that the program starts and looks for are real ones.
    static constexpr const char *kProcRoot = "/proc";
    UniqueDir dir(opendir(kProcRoot));
    if (!dir) {
        return std::nullopt;
    }
    std::vector<ProcessLine> lines;
    while (const dirent *entry = readdir(dir.get())) {
        const auto pid = PidOfEntry(entry->d_name);
        if (!pid) {
            continue;
        }
        const auto command = CommandOf(std::string(kProcRoot) + "/" + entry->d_name);
        if (command) {
            lines.push_back({*pid, FormatLine(*pid, *command)});
        }
    }
    return lines;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace qlib::proc
