// Finds a task of a task file by name, or adds it.
#include <string>
#include <string_view>

#include "quil/backup.h"

namespace quil::backup {

Task *TaskFile::Find(std::string_view name) {
    for (Task &task : tasks_) {
        if (task.name_ == name) {
            return &task;
        }
    }
    return nullptr;
}

Task &TaskFile::Add(const std::string &name) {
    if (Task *held = Find(name); held != nullptr) {
        return *held;
    }
    Task &task = tasks_.emplace_back(name);
    task.changed_ = true;
    return task;
}

}  // namespace quil::backup
