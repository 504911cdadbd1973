// A task of a task file as a record of its kind, and a record stored into a
// task as the kind's SetOne stores it.
#include <cstring>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/blocks.h"
#include "qlib/base/raise.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {
constexpr int kHashPool = 1024;
}

const char *TaskFile::file() const {
    const Kind *kind = KindOf(kind_);
    return kind != nullptr ? kind->file : nullptr;
}

void *TaskFile::Record(const Task &task) const {
    const Kind *kind = KindOf(kind_);
    if (kind == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    const qlib::HashBlock keys = KeysOf(task);
    if (!keys) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return nullptr;
    }
    return RecordAlloc(*kind, task.name().c_str(), keys.get(), hostTags_);
}

int TaskFile::Store(Task &task, const void *record) {
    const Kind *kind = KindOf(kind_);
    if (kind == nullptr || record == nullptr || *RecordName(record) == '\0' || BreaksLine(RecordName(record))) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const qlib::HashBlock stored = KeysOf(task);
    qlib::HashBlock hash(QLIBCSzHashAlloc(kHashPool));
    if (!stored || !hash) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    if (!RecordToHash(*kind, record, stored.get(), hash.address())) {
        return -1;
    }
    // A task stored as it is stays unchanged: the file keeps its bytes.
    if (task.name_ == RecordName(record) && SameKeys(hash.get(), stored.get())) {
        return 0;
    }
    // The keys in the hash's order, the order in which SetOne writes them.
    task.keys_.clear();
    qlib::kv::ForEachEntry(hash.get(), [&task](const char *key, const char *value) {
        task.keys_.emplace_back(key, value);
        return true;
    });
    task.name_ = RecordName(record);
    task.changed_ = true;
    return 0;
}

}  // namespace quil::backup
