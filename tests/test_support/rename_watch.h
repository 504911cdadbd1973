// Counts the renames onto one file name of a directory, from the kernel's
// notifications: every crash-safe rewrite of the file ends in one.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "qlib/base/raii.h"

namespace test_support {

class RenameWatch {
public:
    // Watches `dir` for renames onto the entry `name`.
    RenameWatch(const std::string &dir, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        // Watching the other end of the renames too keeps consecutive renames
        // onto the name from being merged into one notification.
        watching_ = fd_ && inotify_add_watch(fd_.get(), dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO) >= 0;
    }

    bool watching() const { return watching_; }

    // The renames onto the name since the last call.
    int Renames() {
        alignas(inotify_event) char buf[8192];
        int renames = 0;
        for (ssize_t len; (len = read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < len;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
                renames += (event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return renames;
    }

private:
    qlib::UniqueFd fd_;
    std::string name_;
    bool watching_ = false;
};

}  // namespace test_support
