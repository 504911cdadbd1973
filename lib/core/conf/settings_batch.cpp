// Applies many sets and removes to the system settings file in one rewrite
// under one hold of the exclusive settings lock.
//
// The new content is what the same operations, one Set or Remove after the
// other, would leave: a key set takes the place of its first line (that
// line's key text kept) and its later lines go; a key set that the file does
// not have is appended, in the order the batch was given; every line of a key
// removed goes.
#include <algorithm>
#include <string>
#include <vector>

#include "conf/settings_internal.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/conf.h"
#include "qlib/settings.h"

namespace {

using Change = qlib::settings::Batch::Change;

struct Rewrite {
    std::vector<Change> &changes;
    std::vector<bool> written;  // per change: its line is in the new file
    int count = 0;              // lines written or dropped
};

// The change whose key the line carries, or nullptr.
Change *ChangeOfLine(std::string_view line, std::vector<Change> &changes) {
    const auto found = std::find_if(changes.begin(), changes.end(), [&](const Change &change) {
        return qlib::kv::LineMatchesKey(line, change.key.c_str());
    });
    return found == changes.end() ? nullptr : &*found;
}

int CopyLines(FILE *in, FILE *out, Rewrite &rewrite, bool *endedWithNewline) {
    qlib::LineReader reader(in);
    while (reader.Next()) {
        const std::string_view line = reader.view();
        Change *change = ChangeOfLine(line, rewrite.changes);
        if (change == nullptr) {
            *endedWithNewline = reader.EndsWithNewline();
            if (!qlib::kv::WriteRaw(out, line)) {
                return QLIB_ERR_WRITE;
            }
            continue;
        }
        ++rewrite.count;
        const size_t index = static_cast<size_t>(change - rewrite.changes.data());
        if (change->remove || change->dropOld || rewrite.written[index]) {
            continue;
        }
        rewrite.written[index] = true;
        *endedWithNewline = true;
        const std::string keyText = qlib::kv::RawKeyText(line);
        if (!qlib::kv::WriteKeyLine(out, qlib::settings::kLineFormat, keyText.c_str(), change->value.c_str())) {
            return QLIB_ERR_WRITE;
        }
    }
    return reader.Failed() ? QLIB_ERR_WRITE : 0;
}

int AppendMissing(FILE *out, Rewrite &rewrite, bool endedWithNewline) {
    for (size_t i = 0; i < rewrite.changes.size(); ++i) {
        const Change &change = rewrite.changes[i];
        if (change.remove || rewrite.written[i]) {
            continue;
        }
        if (!qlib::kv::EndLastLine(out, endedWithNewline) ||
            !qlib::kv::WriteKeyLine(out, qlib::settings::kLineFormat, change.key.c_str(), change.value.c_str())) {
            return QLIB_ERR_WRITE;
        }
        endedWithNewline = true;
        ++rewrite.count;
    }
    return 0;
}

// Writes the new content and puts it in place when it differs from the old.
// Returns the count of lines written or dropped, or -1 with the error recorded.
int RewriteSettings(std::vector<Change> &changes) {
    qlib::UniqueFile in;
    qlib::FileRewrite file;
    int code = qlib::kv::OpenOrCreateForRewrite(platform::Resolve(QLIB_INFO_FILE), &in, &file);
    Rewrite rewrite{changes, std::vector<bool>(changes.size(), false)};
    bool endedWithNewline = true;  // an empty file needs no separator
    if (code == 0 && in) {
        code = CopyLines(in.get(), file.out(), rewrite, &endedWithNewline);
    }
    if (code == 0) {
        code = AppendMissing(file.out(), rewrite, endedWithNewline);
    }
    if (code == 0 && rewrite.count == 0) {
        // Only removes, of keys the file does not have: nothing to put in place.
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code == 0) {
        code = file.Commit();
    }
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return rewrite.count;
}

}  // namespace

namespace qlib::settings {

// A key set again keeps its place among the keys to append, as a second Set
// of an appended key leaves it where the first put it.
Batch &Batch::Set(const std::string &key, const std::string &value) {
    const auto found =
        std::find_if(changes_.begin(), changes_.end(), [&](const Change &change) { return change.key == key; });
    if (found != changes_.end() && !found->remove) {
        found->value = value;
        return *this;
    }
    // Set after Remove: the old lines go and the key is appended.
    const bool dropOld = found != changes_.end();
    Forget(key);
    changes_.push_back({key, value, false, dropOld});
    return *this;
}

Batch &Batch::Remove(const std::string &key) {
    Forget(key);
    changes_.push_back({key, {}, true, true});
    return *this;
}

void Batch::Forget(const std::string &key) {
    std::erase_if(changes_, [&](const Change &change) { return change.key == key; });
}

int Batch::Apply() {
    if (empty()) {
        return 0;
    }
    LockHold hold(kExclusiveLock);
    if (!hold.held()) {
        return -1;
    }
    const int count = RewriteSettings(changes_);
    if (!hold.Release() || count < 0) {
        return -1;
    }
    changes_.clear();
    return count;
}

}  // namespace qlib::settings
