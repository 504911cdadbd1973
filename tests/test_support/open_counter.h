// Counts how often a file is opened, from the kernel's notifications
// (inotify): whatever the program under test opens it with.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "qlib/base/raii.h"

namespace test_support {

class OpenCounter {
public:
    explicit OpenCounter(const std::string &path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // Watching the closes too keeps consecutive opens from being merged.
        watching_ = fd_ && inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0;
    }
    bool watching() const { return watching_; }

    // The opens since the last call.
    int Opens() {
        alignas(inotify_event) char buf[4096];
        int opens = 0;
        for (ssize_t len; (len = read(fd_.get(), buf, sizeof(buf))) > 0;) {
            for (ssize_t at = 0; at < len;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    qlib::UniqueFd fd_;
    bool watching_ = false;
};

}  // namespace test_support
