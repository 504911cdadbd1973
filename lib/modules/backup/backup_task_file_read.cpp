// Reads the tasks of a backup task file: one task per section header, its
// keys from the "key=value" lines up to the next header.
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

// Splits one key line into the task's keys. A line that is no key line is
// skipped; it is logged without its text, which can hold a password or key.
bool StoreKeyLine(char *line, QLIBSZLIST **scratch, Task &task) {
    QLIBCSzListClear(*scratch);
    if (QLIBCStrSepPair(line, scratch) != 0) {
        if (QLIBCErrGet() != QLIB_ERR_BAD_ARGUMENT) {
            return false;
        }
        platform::Log(LOG_ERR, "%s:%d QLIBCStrSepPair [%s] failed!! errno=[0x%04X]", QLIB_MODULE, __LINE__, "***",
                      QLIBCErrGet());
        return true;
    }
    task.Set(QLIBCSzListGet(*scratch, 0), QLIBCSzListGet(*scratch, 1));
    return true;
}

bool ReadTasks(FILE *in, std::vector<Task> *tasks) {
    qlib::kv::ListBlock scratch(QLIBCSzListAlloc(512));
    if (!scratch) {
        return false;
    }
    bool open = false;
    qlib::LineReader reader(in);
    while (reader.Next()) {
        if (QLIBCFileIsSectionLine(reader.data(), static_cast<int>(reader.size())) == 1) {
            std::string name = HeaderName(reader.view());
            open = !name.empty();
            if (open) {
                tasks->emplace_back(std::move(name));
            } else {
                platform::Log(LOG_ERR, "%s:%d Failed to parse section name[%s], errno=[0x%04X]", QLIB_MODULE,
                              __LINE__, reader.data(), QLIBCErrGet());
            }
            continue;
        }
        if (open && QLIBCStrTrimSpace(reader.data(), nullptr) > 0 &&
            !StoreKeyLine(reader.data(), scratch.address(), tasks->back())) {
            return false;
        }
    }
    if (reader.Failed()) {
        QLIB_RAISE(QLIB_ERR_READ);
        return false;
    }
    return true;
}

}  // namespace

std::string HeaderName(std::string_view header) {
    const std::string text = qlib::kv::Normalised(header);
    const size_t open = text.find('[');
    const size_t close = text.rfind(']');
    return open != std::string::npos && close != std::string::npos && close > open
               ? text.substr(open + 1, close - open - 1)
               : std::string();
}

int ReadTaskFile(const char *file, bool missingIsEmpty, std::vector<Task> *tasks) {
    tasks->clear();
    errno = 0;
    qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(file), "r"));
    if (!in) {
        if (missingIsEmpty && errno == ENOENT) {
            return 0;
        }
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    if (!ReadTasks(in.get(), tasks)) {
        tasks->clear();
        return -1;
    }
    return 0;
}

int TaskFile::Read() {
    const Kind *kind = KindOf(kind_);
    if (kind == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (ReadTaskFile(kind->file, true, &tasks_) != 0) {
        return -1;
    }
    // As read, every task is stored under its own name and unchanged.
    for (Task &task : tasks_) {
        task.stored_ = task.name_;
        task.changed_ = false;
    }
    return 0;
}

}  // namespace quil::backup
