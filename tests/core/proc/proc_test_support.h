// Helpers of the process tests: real child processes with names of their own.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support/temp_dir.h"

namespace proc_test {

// A name that no other process carries: not even this test program's own
// command line.
inline std::string UniqueToken() {
    static std::atomic<int> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "qlibproc" + std::to_string(getpid()) + "x" + std::to_string(counter++) + "x" + std::to_string(now);
}

// Polls `ready` until it holds or a generous limit has passed; the result is
// whether it held. Used to wait for other processes, never to measure them.
template <typename Ready>
bool Eventually(Ready ready) {
    for (int i = 0; i < 1000; ++i) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

// The command line of `pid` with blanks between the arguments.
inline std::string CommandLineOf(pid_t pid) {
    std::string text = test_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char &c : text) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return text;
}

inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A pid that was used by a child which has been reaped since.
inline pid_t ReapedPid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

// A sleeping child of this test whose command line starts with `argv0`;
// killed and reaped at the end of the test unless the test reaps it.
class Sleeper {
public:
    explicit Sleeper(const std::string &argv0, bool ignore_term = false) : argv0_(argv0) {
        pid_ = fork();
        if (pid_ == 0) {
            if (ignore_term) {
                signal(SIGTERM, SIG_IGN);
            }
            execl("/bin/sleep", argv0_.c_str(), "60", static_cast<char *>(nullptr));
            _exit(127);
        }
        started_ = pid_ > 0 && Eventually([this] { return CommandLineOf(pid_).starts_with(argv0_ + " "); });
    }
    Sleeper(const Sleeper &) = delete;
    Sleeper &operator=(const Sleeper &) = delete;
    ~Sleeper() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool Started() const { return started_; }
    pid_t pid() const { return pid_; }
    // Waits for the end of the sleeper; its wait status.
    int Reap() {
        int wait_status = 0;
        waitpid(pid_, &wait_status, 0);
        reaped_ = true;
        return wait_status;
    }

private:
    std::string argv0_;
    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
};

}  // namespace proc_test
