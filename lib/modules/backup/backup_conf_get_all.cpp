// Reads every task of one backup task file into records.
#include <cstdlib>
#include <utility>
#include <vector>

#include "backup/backup_internal.h"
#include "qlib/base/raise.h"
#include "quil/backup.h"

namespace {

using quil::backup::Kind;

// The records read so far; freed unless handed to the caller.
class Records {
public:
    // The array is zeroed and sized to the task count; with no tasks nothing is allocated.
    Records(const Kind &kind, int capacity)
        : kind_(kind), capacity_(capacity),
          array_(capacity > 0 ? static_cast<void **>(std::calloc(static_cast<size_t>(capacity), sizeof(void *)))
                              : nullptr) {}
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
    // Frees whatever records were made, so every early return in QUILBackupConfGetAll frees
    // partial results; after Release there is nothing left to free.
    ~Records() { QUILBackupConfFreeAll(array_, count_, kind_.number); }

    // Zero capacity counts as allocated, since no array is needed then.
    bool Allocated() const { return capacity_ == 0 || array_ != nullptr; }

    // Turns the keys of one task into its record.
    bool Add(const quil::backup::Task &task) {
        const qlib::HashBlock keys = quil::backup::KeysOf(task);
        // Add fails when a task's keys cannot be read or its record cannot be made; the caller
        // adds once per counted task, so count_ never passes capacity_.
        void *record = keys ? quil::backup::RecordAlloc(kind_, task.name().c_str(), keys.get(), hostTags_) : nullptr;
        if (record == nullptr) {
            return false;
        }
        array_[count_++] = record;
        return true;
    }

    // With records, the caller gets the array and the count; with none, the array is freed and the
    // caller gets null and 0.
    int Release(void ***pppConf) {
        *pppConf = count_ > 0 ? array_ : nullptr;
        if (count_ == 0) {
            std::free(array_);
        }
        array_ = nullptr;
        return std::exchange(count_, 0);
    }

private:
    const Kind &kind_;
    int capacity_;
    void **array_;
    int count_ = 0;
    quil::backup::HostTags hostTags_;  // one host tag for all the records
};

}  // namespace

// Returns the record count or -1, and the records must be freed with QUILBackupConfFreeAll using
// the same kind.
int QUILBackupConfGetAll(void ***pppConf, int iKind) {
    const Kind *kind = quil::backup::KindOf(iKind);
    if (pppConf == nullptr || kind == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *pppConf = nullptr;
    std::vector<quil::backup::Task> tasks;
    if (quil::backup::ReadTaskFile(kind->file, false, &tasks) != 0) {
        return -1;
    }
    Records records(*kind, static_cast<int>(tasks.size()));
    if (!records.Allocated()) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    for (const quil::backup::Task &task : tasks) {
        if (!records.Add(task)) {
            // One failed task fails the whole call, and the records made so far are freed as
            // records goes away.
            return -1;
        }
    }
    return records.Release(pppConf);
}
