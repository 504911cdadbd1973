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
#include <string_view>
#include <vector>

#include "conf/settings_internal.h"
#include "file/file_kv_blocks.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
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

// Where the next line that may carry one of the changes' keys holds that
// key's bytes, from `from` on; npos when none. next[i] keeps where the key
// of changes[i] was found last, so that each key is looked for once per
// occurrence.
size_t NextCandidate(std::string_view lines, size_t from, const std::vector<Change> &changes,
                     std::vector<size_t> &next) {
    size_t nearest = std::string_view::npos;
    for (size_t i = 0; i < changes.size(); ++i) {
        if (next[i] != std::string_view::npos && next[i] < from) {
            next[i] = qlib::kv::NextCandidate(lines, from, changes[i].key);
        }
        nearest = std::min(nearest, next[i]);
    }
    return nearest;
}

// Handles one run of whole lines: only a line that holds a change's key
// bytes can carry its key (qlib::kv::LineMatchesKey), so the text between
// such lines is copied unread, a run at a time.
bool CopyRun(std::string_view lines, FILE *out, Rewrite &rewrite, bool *endedWithNewline) {
    std::vector<size_t> next;
    for (const Change &change : rewrite.changes) {
        next.push_back(qlib::kv::NextCandidate(lines, 0, change.key));
    }
    size_t copied = 0;  // lines before this are written (or dropped)
    size_t from = 0;    // where the search for the keys goes on
    for (size_t at; (at = NextCandidate(lines, from, rewrite.changes, next)) != std::string_view::npos;) {
        const std::string_view line = qlib::kv::LineAround(lines, at);
        const size_t begin = static_cast<size_t>(line.data() - lines.data());
        from = begin + line.size();
        Change *change = ChangeOfLine(line, rewrite.changes);
        if (change == nullptr) {
            continue;
        }
        if (begin > copied) {
            if (!qlib::kv::WriteRaw(out, lines.substr(copied, begin - copied))) {
                return false;
            }
            *endedWithNewline = lines[begin - 1] == '\n';
        }
        copied = from;
        ++rewrite.count;
        const size_t index = static_cast<size_t>(change - rewrite.changes.data());
        if (change->remove || change->dropOld || rewrite.written[index]) {
            continue;
        }
        rewrite.written[index] = true;
        *endedWithNewline = true;
        const std::string keyText = qlib::kv::RawKeyText(line);
        if (!qlib::kv::WriteKeyLine(out, qlib::settings::kLineFormat, keyText.c_str(), change->value.c_str())) {
            return false;
        }
    }
    if (copied < lines.size()) {
        if (!qlib::kv::WriteRaw(out, lines.substr(copied))) {
            return false;
        }
        *endedWithNewline = lines.back() == '\n';
    }
    return true;
}

// The file is read in blocks (file_kv_blocks.h): the settings file of 20,000
// lines is rewritten by many steps for a key or two each.
int CopyLines(FILE *in, FILE *out, Rewrite &rewrite, bool *endedWithNewline) {
    const qlib::kv::BlockScan scan = qlib::kv::ScanWholeLines(in, [&](std::string_view lines) {
        return CopyRun(lines, out, rewrite, endedWithNewline) ? qlib::kv::Lines::kMore : qlib::kv::Lines::kFailed;
    });
    return scan == qlib::kv::BlockScan::kEnd ? 0 : QLIB_ERR_WRITE;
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

const Batch::Change *Batch::Find(const std::string &key) const {
    const auto found =
        std::find_if(changes_.begin(), changes_.end(), [&](const Change &change) { return change.key == key; });
    return found == changes_.end() ? nullptr : &*found;
}

bool Batch::setsKeys() const {
    return std::any_of(changes_.begin(), changes_.end(), [](const Change &change) { return !change.remove; });
}

void Batch::Take(const Batch &other) {
    for (const Change &change : other.changes_) {
        if (change.remove || change.dropOld) {
            Remove(change.key);
        }
        if (!change.remove) {
            Set(change.key, change.value);
        }
    }
}

// Inside a WriteBehind scope the changes join the held-back ones. A batch
// that only removes keys counts the lines they have, so that one of keys the
// file lacks still answers 0 with QLIB_ERR_NOT_FOUND.
int Batch::Apply() {
    if (empty()) {
        return 0;
    }
    Batch *held = HeldBack();
    if (held == nullptr) {
        return ApplyNow();
    }
    int count = 0;
    if (setsKeys()) {
        count = static_cast<int>(changes_.size());
    } else {
        for (const Change &change : changes_) {
            const int lines = HeldBackKeyLines(change.key);
            if (lines < 0) {
                return -1;
            }
            count += lines;
        }
    }
    held->Take(*this);
    changes_.clear();
    if (count == 0) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
    }
    return count;
}

int Batch::ApplyNow() {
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
