// The keys of one backup task, kept in the order in which they are written.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "quil/backup.h"

namespace quil::backup {

namespace {

// Taking the container as auto serves both the const Get and the mutating callers; the first entry
// with the key wins.
auto FindKey(auto &keys, std::string_view key) {
    return std::find_if(keys.begin(), keys.end(), [key](const Task::Key &entry) { return entry.first == key; });
}

}  // namespace

const std::string *Task::Get(std::string_view key) const {
    const auto found = FindKey(keys_, key);
    return found != keys_.end() ? &found->second : nullptr;
}

// changed_ is set only when a key is added or its value differs, so setting an equal value leaves
// the task unchanged; new keys go last, keeping the write order.
void Task::Set(std::string_view key, std::string_view value) {
    const auto found = FindKey(keys_, key);
    if (found == keys_.end()) {
        keys_.emplace_back(std::string(key), std::string(value));
        changed_ = true;
    } else if (found->second != value) {
        found->second = value;
        changed_ = true;
    }
}

// A missing key returns false and leaves changed_ untouched.
bool Task::Remove(std::string_view key) {
    const auto found = FindKey(keys_, key);
    if (found == keys_.end()) {
        return false;
    }
    keys_.erase(found);
    changed_ = true;
    return true;
}

// An absent key gives nullopt, while a present but empty key gives an empty list.
std::optional<ShareList> Task::Shares() const {
    const std::string *stored = Get(kSharesKey);
    if (stored == nullptr) {
        return std::nullopt;
    }
    return SplitShares(*stored);
}

}  // namespace quil::backup
