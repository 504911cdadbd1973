// Runs one of the built tools as a child process with its output on pipes, so
// that a test can wait for a line before it acts, and collect the rest.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools_test {

class ToolProcess {
public:
    // Output a test waits for that has not come after this long means the
    // tool is stuck; the test then fails instead of hanging.
    static constexpr std::chrono::seconds kStuckLimit{60};

    explicit ToolProcess(const std::vector<std::string> &args) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            std::vector<char *> argv;
            for (const std::string &arg : args) {
                argv.push_back(const_cast<char *>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;
    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        CloseFd(out_fd_);
        CloseFd(err_fd_);
    }

    // Reads output until `text` has appeared on stdout (or on stderr); false
    // when the tool closed its output or got stuck first.
    bool WaitForOut(std::string_view text) { return WaitFor(out_, text); }
    bool WaitForErr(std::string_view text) { return WaitFor(err_, text); }

    // Reads all output and reaps the tool: its exit status, or -1 when it
    // was killed by a signal or got stuck.
    int Finish() {
        const auto limit = std::chrono::steady_clock::now() + kStuckLimit;
        while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < limit) {
            ReadSome(limit);
        }
        if (out_fd_ >= 0 || err_fd_ >= 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    static void CloseFd(int &fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    bool WaitFor(const std::string &stream, std::string_view text) {
        const auto limit = std::chrono::steady_clock::now() + kStuckLimit;
        while (stream.find(text) == std::string::npos) {
            if ((out_fd_ < 0 && err_fd_ < 0) || std::chrono::steady_clock::now() >= limit) {
                return false;
            }
            ReadSome(limit);
        }
        return true;
    }

    // Waits for output on either pipe and appends what came.
    void ReadSome(std::chrono::steady_clock::time_point limit) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(limit - std::chrono::steady_clock::now());
        if (poll(fds, 2, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) {
            return;
        }
        Drain(fds[0], out_fd_, out_);
        Drain(fds[1], err_fd_, err_);
    }

    static void Drain(const pollfd &polled, int &fd, std::string &into) {
        if (fd < 0 || polled.revents == 0) {
            return;
        }
        char buf[4096];
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) {
            CloseFd(fd);
            return;
        }
        into.append(buf, static_cast<size_t>(got));
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace tools_test
