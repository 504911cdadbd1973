// Small owners for descriptors, streams and heap blocks, so that every path
// out of an operation releases what it took.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace qlib {

// Owns a file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
// Owns a stdio stream.
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct PipeCloser {
    void operator()(FILE *fp) const { pclose(fp); }
};
// Owns a stream from popen(), closed with pclose().
using UniquePipe = std::unique_ptr<FILE, PipeCloser>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
// Owns a malloc'd block.
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

// Runs a function when the scope ends, unless dismissed.
template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F f) : f_(std::move(f)) {}
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
    ~ScopeGuard() {
        if (active_) {
            f_();
        }
    }
    void Dismiss() { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

}  // namespace qlib
