// Counts the files renamed onto one name in a directory: a crash-safe
// rewrite of a file ends with exactly one such rename.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "qlib/base/raii.h"

namespace test_support {

class RenameCounter {
public:
    // Watches `dir` for renames onto `name` from now on.
    RenameCounter(const std::string &dir, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        watching_ = fd_ && inotify_add_watch(fd_.get(), dir.c_str(), IN_MOVED_TO) >= 0;
    }

    bool watching() const { return watching_; }

    // The renames onto the name so far.
    int Count() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = read(fd_.get(), buffer, sizeof buffer);
            if (got <= 0) {
                return count_;
            }
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && name_ == event->name) {
                    ++count_;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    qlib::UniqueFd fd_;
    std::string name_;
    bool watching_ = false;
    int count_ = 0;
};

}  // namespace test_support
