// Counts the renames onto one name of a directory, through inotify: how many
// times a file was put in place, whatever the program under test calls it.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "qlib/base/raii.h"
#include "test_support/inotify_events.h"

namespace test_support {

class RenameCounter {
public:
    // Watches `dir` for files renamed onto `name`. The kernel merges an event
    // into the one before it when both are alike (the rename cookie is not
    // compared), so the other half of each rename is watched too: a rename
    // from a temporary file then always stands between two renames onto the
    // name, and none is merged away.
    RenameCounter(const std::string &dir, std::string name)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
        watching_ = fd_ && inotify_add_watch(fd_.get(), dir.c_str(), IN_MOVED_TO | IN_MOVED_FROM) >= 0;
    }
    bool watching() const { return watching_; }

    // The renames onto the name since the last call.
    int Renames() {
        int renames = 0;
        ForEachInotifyEvent(fd_.get(), [&](const inotify_event &event) {
            renames += (event.mask & IN_MOVED_TO) != 0 && event.len > 0 && name_ == event.name ? 1 : 0;
        });
        return renames;
    }

private:
    qlib::UniqueFd fd_;
    std::string name_;
    bool watching_ = false;
};

}  // namespace test_support
