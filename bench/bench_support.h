// Helpers shared by the benchmarks: a scratch directory on the disk under
// test, running a program as a child process (the way a shell script would
// run grep, sed or the updater), and whole-file reads and writes (those of
// the tests).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

extern char **environ;

namespace bench {

// A fresh directory, removed with everything in it afterwards. It is made
// under $BENCH_DIR when set (bench/run.sh points it into the build
// directory, on the same disk as the project), else under the system's
// temporary directory.
class ScratchDir : public test_support::TempDir {
public:
    explicit ScratchDir(const std::string &prefix) : TempDir(prefix, Parent()) {}

private:
    static std::filesystem::path Parent() {
        const char *base = std::getenv("BENCH_DIR");
        if (base == nullptr || *base == '\0') {
            return std::filesystem::temp_directory_path();
        }
        std::filesystem::create_directories(base);
        return base;
    }
};

// What a finished child process left behind.
struct ChildResult {
    int status = -1;     // wait status
    std::string output;  // its standard output, when captured
};

// Where the child's standard output goes.
enum class Output { kDiscard, kCapture };

// Runs argv[0] (looked up in PATH) with the given arguments and extra
// environment entries ("NAME=value"), waits for it and returns its status
// and, if asked, its standard output. Standard input
// and standard error are /dev/null. Throws when the program cannot be
// started: a benchmark must not silently time a failure.
inline ChildResult Run(const std::vector<std::string> &argv, Output output = Output::kDiscard,
                       const std::vector<std::string> &extra_env = {}) {
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char **e = environ; *e != nullptr; ++e) {
        env_storage.emplace_back(*e);
    }
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> env;
    for (std::string &entry : env_storage) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    if (output == Output::kCapture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output == Output::kCapture) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildResult result;
    if (output == Output::kCapture) {
        close(pipe_fds[1]);
        if (spawned == 0) {
            char buf[4096];
            ssize_t n;
            while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) {
                    result.output.append(buf, static_cast<size_t>(n));
                }
            }
        }
        close(pipe_fds[0]);
    }
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    while (waitpid(pid, &result.status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return result;
}

// The CPU time (user and system) of all the child processes this process has
// waited for so far, in milliseconds: the difference around a run is the CPU
// its processes took, which the load of a shared machine changes far less
// than the wall time.
inline double ChildrenCpuMs() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const struct timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline bool Succeeded(const ChildResult &result) {
    return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

using test_support::ReadFile;

inline void WriteFile(const std::string &path, const std::string &content) {
    if (!test_support::WriteFile(path, content)) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The peak resident memory in KiB of the largest process of one run of argv
// (the program or a child it waited for), as GNU time reports it. The
// benchmark's own wait status cannot tell: a child started with vfork
// semantics inherits the parent's high-water mark. `scratch` names a file
// for time's report.
inline long PeakRssKb(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                      const std::string &scratch) {
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", scratch};
    timed.insert(timed.end(), argv.begin(), argv.end());
    if (!Succeeded(Run(timed, Output::kDiscard, extra_env))) {
        throw std::runtime_error("the memory run of " + argv[0] + " failed");
    }
    return std::stol(ReadFile(scratch));
}

}  // namespace bench
