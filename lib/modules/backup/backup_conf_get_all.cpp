// Reads every task of one backup task file into records.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "platform/path.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/backup.h"

namespace {

using quil::backup::Kind;

// The records read so far; freed unless handed to the caller.
class Records {
public:
    Records(const Kind &kind, int capacity)
        : kind_(kind), capacity_(capacity),
          array_(capacity > 0 ? static_cast<void **>(std::calloc(static_cast<size_t>(capacity), sizeof(void *)))
                              : nullptr) {}
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
    ~Records() { QUILBackupConfFreeAll(array_, count_, kind_.number); }

    bool Allocated() const { return capacity_ == 0 || array_ != nullptr; }

    // Turns the keys of one task into its record.
    bool Add(const std::string &name, const QLIBSZHASH *hash) {
        if (count_ >= capacity_) {
            platform::Log(LOG_ERR, "%s:%d iCount [%d] >= cBkpset [%d].", QLIB_MODULE, __LINE__, count_, capacity_);
            return false;
        }
        void *record = quil::backup::RecordAlloc(kind_, name.c_str(), hash);
        if (record == nullptr) {
            return false;
        }
        array_[count_++] = record;
        return true;
    }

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
};

// The name between the brackets of a header; empty when there is none.
std::string HeaderName(std::string_view header) {
    const std::string text = qlib::kv::Normalised(header);
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    return open != std::string::npos && close != std::string::npos && close > open
               ? text.substr(open + 1, close - open - 1)
               : std::string();
}

// The task being read: its name and keys.
struct Task {
    bool open = false;
    std::string name;
    qlib::kv::HashBlock keys{QLIBCSzHashAlloc(1024)};
};

bool FinishTask(Task &task, Records &records) {
    if (!task.open) {
        return true;
    }
    task.open = false;
    const bool added = records.Add(task.name, task.keys.get());
    QLIBCSzHashClear(task.keys.get());
    return added;
}

// Splits one key line into the task's keys. A line that is no key line is
// skipped; it is logged without its text, which can hold a password or key.
bool StoreKeyLine(char *line, QLIBSZLIST **scratch, Task &task) {
    QLIBCSzListClear(*scratch);
    if (QLIBCStrSepPair(line, scratch) != 0) {
        platform::Log(LOG_ERR, "%s:%d QLIBCStrSepPair [%s] failed!! errno=[0x%04X]", QLIB_MODULE, __LINE__, "***",
                      QLIBCErrGet());
        return true;
    }
    return QLIBCSzHashSetValue(task.keys.address(), QLIBCSzListGet(*scratch, 0), QLIBCSzListGet(*scratch, 1)) >= 0;
}

bool ReadTasks(FILE *in, Records &records) {
    Task task;
    qlib::kv::ListBlock scratch(QLIBCSzListAlloc(512));
    if (!task.keys || !scratch) {
        return false;
    }
    qlib::LineReader reader(in);
    while (reader.Next()) {
        if (QLIBCFileIsSectionLine(reader.data(), static_cast<int>(reader.size())) == 1) {
            if (!FinishTask(task, records)) {
                return false;
            }
            task.name = HeaderName(reader.view());
            task.open = !task.name.empty();
            if (!task.open) {
                platform::Log(LOG_ERR, "%s:%d Failed to parse section name[%s], errno=[0x%04X]", QLIB_MODULE,
                              __LINE__, reader.data(), QLIBCErrGet());
            }
            continue;
        }
        if (!task.open) {
            continue;
        }
        if (QLIBCStrTrimSpace(reader.data(), nullptr) > 0 && !StoreKeyLine(reader.data(), scratch.address(), task)) {
            return false;
        }
    }
    if (reader.Failed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return false;
    }
    return FinishTask(task, records);
}

}  // namespace

int QUILBackupConfGetAll(void ***pppConf, int iKind) {
    const Kind *kind = quil::backup::KindOf(iKind);
    if (pppConf == nullptr || kind == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    *pppConf = nullptr;
    const int count = QUILBackupConfSectionCount(kind->file);
    if (count < 0) {
        return -1;
    }
    Records records(*kind, count);
    if (!records.Allocated()) {
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kind->file), "r"));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    if (!ReadTasks(in.get(), records)) {
        return -1;
    }
    return records.Release(pppConf);
}
