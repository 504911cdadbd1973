// Counts how often a file is opened, from the kernel's notifications
// (inotify): whatever the program under test opens it with.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "qlib/base/raii.h"
#include "test_support/inotify_events.h"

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
        int opens = 0;
        ForEachInotifyEvent(fd_.get(), [&opens](const inotify_event &event) {
            opens += (event.mask & IN_OPEN) != 0 ? 1 : 0;
        });
        return opens;
    }

private:
    qlib::UniqueFd fd_;
    bool watching_ = false;
};

}  // namespace test_support
