#include "platform/command.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char **environ;

namespace platform {

namespace {

// Characters that stand for themselves outside quotes. ("=" makes an
// assignment only of a first word, which here is an absolute path.)
bool IsPlainWordChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    constexpr std::string_view kPunctuation = "_@%+=:,./-";
    return kPunctuation.find(c) != std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one word starting at `pos` into `word`; false when it holds anything
// the shell would expand or treat as an operator.
bool ReadWord(std::string_view line, size_t &pos, std::string &word) {
    while (pos < line.size() && !IsBlank(line[pos])) {
        const char c = line[pos];
        if (c == '\'') {
            const size_t close = line.find('\'', pos + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            word.append(line.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        } else if (c == '\\') {
            if (pos + 1 >= line.size() || line[pos + 1] == '\n') {
                return false;
            }
            word += line[pos + 1];
            pos += 2;
        } else if (IsPlainWordChar(c)) {
            word += c;
            ++pos;
        } else {
            return false;
        }
    }
    return true;
}

// While a command runs, the caller ignores SIGINT and SIGQUIT (a key typed
// at the terminal stops the command, not the caller) and holds SIGCHLD back;
// the command starts with the caller's mask and with the default action for
// the two signals that the caller did not ignore already. As std::system.
class CommandSignals {
public:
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

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// Starts the program of `words` and waits for it; nullopt when it could not
// be started.
std::optional<int> SpawnAndWait(const std::vector<std::string> &words) {
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (const std::string &word : words) {
        argv.push_back(const_cast<char *>(word.c_str()));
    }
    argv.push_back(nullptr);

    const CommandSignals signals;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return std::nullopt;
    }
    signals.Prepare(&attr);
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, argv.front(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawnError != 0) {
        return std::nullopt;
    }
    return WaitFor(pid);
}

}  // namespace

std::optional<std::vector<std::string>> SimpleCommandWords(std::string_view line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (true) {
        while (pos < line.size() && IsBlank(line[pos])) {
            ++pos;
        }
        if (pos == line.size()) {
            break;
        }
        std::string word;
        if (!ReadWord(line, pos, word)) {
            return std::nullopt;
        }
        words.push_back(std::move(word));
    }
    // A program named by absolute path cannot be a reserved word, an
    // assignment, a function or a built-in of the shell.
    if (words.empty() || words.front().empty() || words.front().front() != '/') {
        return std::nullopt;
    }
    return words;
}

int RunCommand(const std::string &line) {
    if (const std::optional<std::vector<std::string>> words = SimpleCommandWords(line)) {
        if (const std::optional<int> status = SpawnAndWait(*words)) {
            return *status;
        }
    }
    return std::system(line.c_str());
}

}  // namespace platform
