// Writes the changed tasks of a task file in one crash-safe rewrite.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "backup/backup_internal.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "quil/backup.h"

namespace quil::backup {

namespace {

// A task file made by a write: its tasks may hold passwords.
constexpr mode_t kMissingFileMode = 0600;

bool WriteTask(FILE *out, const Task &task) {
    if (std::fprintf(out, "[%s]\n", task.name().c_str()) < 0) {
        return false;
    }
    for (const Task::Key &key : task.keys()) {
        if (!qlib::kv::WriteKeyLine(out, kKeyFormat, key.first.c_str(), key.second.c_str())) {
            return false;
        }
    }
    return true;
}

// Refuses a task that the line format cannot hold.
bool Writable(const Task &task) {
    if (task.name().empty() || BreaksLine(task.name().c_str())) {
        return false;
    }
    for (const Task::Key &key : task.keys()) {
        if (key.first.empty() || key.first.find('=') != std::string::npos || BreaksLine(key.first.c_str()) ||
            BreaksLine(key.second.c_str())) {
            platform::Log(LOG_ERR, "%s:%d key [%s] of task [%s] breaks its line", QLIB_MODULE, __LINE__,
                          key.first.c_str(), task.name().c_str());
            return false;
        }
    }
    return true;
}

// Copies the file with the section of every changed task replaced; the
// changed tasks whose section was not met are left in *pending.
class Copy {
public:
    explicit Copy(std::unordered_map<std::string, const Task *> &pending) : pending_(pending) {}

    // Copies or replaces the lines of `in`. 0, or an error code.
    int Run(FILE *in, FILE *out) {
        qlib::LineReader reader(in);
        while (reader.Next()) {
            if (!Line(reader, out)) {
                return QLIB_ERR_WRITE;
            }
        }
        if (reader.Failed()) {
            return QLIB_ERR_READ;
        }
        for (const std::string &name : written_) {
            pending_.erase(name);
        }
        return 0;
    }

    bool endedWithNewline() const { return endedWithNewline_; }

private:
    bool Line(qlib::LineReader &reader, FILE *out) {
        if (QLIBCFileIsSectionLine(reader.data(), static_cast<int>(reader.size())) == 1) {
            const auto found = pending_.find(HeaderName(reader.view()));
            replacing_ = found != pending_.end();
            if (replacing_) {
                // Every section of the name gets the task, as the rewrite of one task does.
                written_.push_back(found->first);
                endedWithNewline_ = true;
                return WriteTask(out, *found->second);
            }
        } else if (replacing_ && !qlib::kv::IsComment(reader.view())) {
            return true;
        }
        endedWithNewline_ = reader.EndsWithNewline();
        return qlib::kv::WriteRaw(out, reader.view());
    }

    std::unordered_map<std::string, const Task *> &pending_;
    std::vector<std::string> written_;
    bool replacing_ = false;
    bool endedWithNewline_ = false;  // an empty file counts as lacking one
};

}  // namespace

int TaskFile::Write() {
    const Kind *kind = KindOf(kind_);
    if (kind == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // The changed tasks by the header they are stored under.
    std::unordered_map<std::string, const Task *> pending;
    std::vector<const Task *> order;
    for (const Task &task : tasks_) {
        if (!task.changed_) {
            continue;
        }
        if (!Writable(task)) {
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return -1;
        }
        const std::string &header = task.stored_.empty() ? task.name_ : task.stored_;
        if (pending.emplace(header, &task).second) {
            order.push_back(&task);
        }
    }
    if (pending.empty()) {
        return 0;
    }
    // A missing file is made by the rewrite itself, readable by its owner
    // only: a run cut before the rename leaves no empty file, which a later
    // run would read as a file without tasks.
    const std::string path = platform::Resolve(kind->file);
    qlib::UniqueFile in;
    qlib::FileRewrite rewrite;
    int code = qlib::kv::OpenOrCreateForRewrite(path, &in, &rewrite);
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    if (!in) {
        rewrite.SetMode(kMissingFileMode);
    }
    Copy copy(pending);
    if (in && (code = copy.Run(in.get(), rewrite.out())) != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    // The tasks the file did not hold go at its end, in their order.
    bool endedWithNewline = copy.endedWithNewline();
    for (const Task *task : order) {
        const std::string &header = task->stored_.empty() ? task->name_ : task->stored_;
        if (pending.count(header) == 0) {
            continue;
        }
        if (!qlib::kv::EndLastLine(rewrite.out(), endedWithNewline) || !WriteTask(rewrite.out(), *task)) {
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
        endedWithNewline = true;
    }
    if (code = rewrite.Commit(); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    for (Task &task : tasks_) {
        if (task.changed_) {
            task.stored_ = task.name_;
            task.changed_ = false;
        }
    }
    return 0;
}

}  // namespace quil::backup
