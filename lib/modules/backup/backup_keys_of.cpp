// A backup task's keys in a hash, for the record operations.
#include "backup/backup_internal.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {
constexpr int kHashPool = 1024;
}

qlib::HashBlock KeysOf(const Task &task) {
    qlib::HashBlock hash(QLIBCSzHashAlloc(kHashPool));
    for (const Task::Key &key : task.keys()) {
        if (!hash || QLIBCSzHashSetValue(hash.address(), key.first.c_str(), key.second.c_str()) < 0) {
            return qlib::HashBlock(nullptr);
        }
    }
    return hash;
}

}  // namespace quil::backup
