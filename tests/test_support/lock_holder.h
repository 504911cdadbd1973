// Another process that holds a lock file (flock) until it is told to let go.
// The constructor returns once the child has taken the lock or failed to, so
// a test never guesses how long the child takes to get there.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "qlib/base/raii.h"

namespace test_support {

class LockHolder {
public:
    LockHolder(const std::string &path, int operation) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const int fd = open(path.c_str(), O_RDONLY);
            const char held = fd >= 0 && flock(fd, operation) == 0 ? 1 : 0;
            (void)!write(ready[1], &held, 1);
            char ignored = 0;
            (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_.reset(release[1]);
        const qlib::UniqueFd ready_fd(ready[0]);
        char held = 0;
        held_ = read(ready_fd.get(), &held, 1) == 1 && held == 1;
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    ~LockHolder() { Release(); }

    bool held() const { return held_; }
    // Tells the holder to exit, without waiting for it.
    void LetGo() { release_.reset(); }
    // Tells the holder to exit and waits until it has: the lock is free then.
    void Release() {
        LetGo();
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    qlib::UniqueFd release_;
    bool held_ = false;
};

}  // namespace test_support
