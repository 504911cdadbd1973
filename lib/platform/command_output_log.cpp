// The children's output relayed into the system log.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "platform/command.h"
#include "platform/log.h"

namespace platform {

namespace {

// The poll wakes every 100 ms so the thread can see `ending` even while a child still holds the
// write end. This bounds how long the destructor's join waits.
constexpr int kPollMs = 100;
constexpr size_t kReadChunk = 4096;
// A line longer than this is logged in pieces.
constexpr size_t kLongestLine = 1024;

void LogLine(const std::string &line) {
    if (!line.empty()) {
        Log(LOG_INFO, "%s", line.c_str());
    }
}

}  // namespace

struct ChildrenOutputToLog::Relay {
    qlib::UniqueFd readEnd;
    qlib::UniqueFd writeEnd;
    std::atomic<bool> ending{false};
    std::thread thread;

    // Reads until every writer has closed the stream, or the holder ends and
    // nothing more is waiting to be read.
    void Run() {
        std::string line;
        for (;;) {
            pollfd ready{readEnd.get(), POLLIN, 0};
            const int polled = poll(&ready, 1, kPollMs);
            // A poll error other than EINTR ends the thread. The pending partial line is still
            // logged after the loop.
            if (polled < 0 && errno != EINTR) {
                break;
            }
            // A timeout (0) or EINTR (-1) ends the loop only once the holder has ended. Otherwise
            // the thread keeps waiting.
            if (polled <= 0) {
                if (ending.load()) {
                    break;
                }
                continue;
            }
            char chunk[kReadChunk];
            const ssize_t n = read(readEnd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // 0 means every write end is closed. A read error also stops the relay.
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // A line that has reached 1024 characters is logged before the next one is added.
                // 1500 characters, then a newline, log as pieces of 1024 and 476. Empty lines are
                // dropped by LogLine.
                if (chunk[i] == '\n' || line.size() == kLongestLine) {
                    LogLine(line);
                    line.clear();
                }
                if (chunk[i] != '\n') {
                    line += chunk[i];
                }
            }
        }
        LogLine(line);
    }
};

ChildrenOutputToLog::ChildrenOutputToLog() : relay_(std::make_unique<Relay>()) {
    int ends[2];
    // Without a pipe no thread starts and the children's output stays unchanged. The destructor
    // then skips the join.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        Log(LOG_ERR, "the programs' output cannot reach the system log: %m");
        return;
    }
    relay_->readEnd.reset(ends[0]);
    relay_->writeEnd.reset(ends[1]);
    // A raw pointer is enough: relay_ outlives the thread, which the destructor joins.
    relay_->thread = std::thread([relay = relay_.get()] { relay->Run(); });
    SetChildrenOutput(relay_->writeEnd.get());
}

ChildrenOutputToLog::~ChildrenOutputToLog() {
    // First stop handing out the write end, then close this copy so EOF arrives once the children
    // close theirs. Last, set `ending` so that a daemon keeping the stream cannot hold up the
    // join.
    SetChildrenOutput(-1);
    relay_->writeEnd.reset();
    relay_->ending.store(true);
    if (relay_->thread.joinable()) {
        relay_->thread.join();
    }
}

}  // namespace platform
