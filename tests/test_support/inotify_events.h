// The events an inotify descriptor (made with IN_NONBLOCK) holds now, for
// the tests' counters of opens, closes and renames.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

namespace test_support {

// Calls each(event) for every event waiting on `fd`, in order.
template <typename Each>
void ForEachInotifyEvent(int fd, Each each) {
    alignas(inotify_event) char buf[4096];
    for (ssize_t len; (len = read(fd, buf, sizeof(buf))) > 0;) {
        for (ssize_t at = 0; at < len;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buf + at);
            each(*event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace test_support
