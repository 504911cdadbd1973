// Applies many sets and removes to a key-value file in one crash-safe
// rewrite.
//
// The new content is what the same operations, one QLIBCFileSetKeyValue or
// QLIBCFileRemoveKey after the other, would leave: a key set takes the place
// of its first line (that line's key text kept) and its later lines go; a key
// set that the file does not have is appended, in the order the changes were
// given; every line of a key removed goes.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "file/file_kv_blocks.h"
#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/base/rewrite.h"
#include "qlib/file.h"
#include "qlib/key_value.h"

namespace {

using Change = qlib::KeyChange;

struct Rewrite {
    const std::vector<Change> &changes;
    const char *format;
    std::vector<bool> written;  // per change: its line is in the new file
    int count = 0;              // lines written or dropped
};

// The change whose key the line carries, or nullptr.
const Change *ChangeOfLine(std::string_view line, const std::vector<Change> &changes) {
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
        const Change *change = ChangeOfLine(line, rewrite.changes);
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
        if (!qlib::kv::WriteKeyLine(out, rewrite.format, keyText.c_str(), change->value.c_str())) {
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

// The file is read in large blocks (file_kv_blocks.h): the settings file of
// 20,000 lines is one read and, between the keys, runs of unchanged lines
// written straight to the new file.
int CopyLines(FILE *in, FILE *out, Rewrite &rewrite, bool *endedWithNewline) {
    const qlib::kv::BlockScan scan = qlib::kv::ScanWholeLines(
        in,
        [&](std::string_view lines) {
            return CopyRun(lines, out, rewrite, endedWithNewline) ? qlib::kv::Lines::kMore : qlib::kv::Lines::kFailed;
        },
        qlib::kv::kWholeScanBlockSize);
    return scan == qlib::kv::BlockScan::kEnd ? 0 : QLIB_ERR_WRITE;
}

int AppendMissing(FILE *out, Rewrite &rewrite, bool endedWithNewline) {
    for (size_t i = 0; i < rewrite.changes.size(); ++i) {
        const Change &change = rewrite.changes[i];
        if (change.remove || rewrite.written[i]) {
            continue;
        }
        if (!qlib::kv::EndLastLine(out, endedWithNewline) ||
            !qlib::kv::WriteKeyLine(out, rewrite.format, change.key.c_str(), change.value.c_str())) {
            return QLIB_ERR_WRITE;
        }
        endedWithNewline = true;
        ++rewrite.count;
    }
    return 0;
}

}  // namespace

namespace qlib {

// The file is put in place only when a line was written or dropped.
int SetKeyValues(const std::string &file, const std::vector<KeyChange> &changes, const char *format) {
    UniqueFile in;
    FileRewrite rewrite;
    int code = kv::OpenOrCreateForRewrite(platform::Resolve(file), &in, &rewrite);
    Rewrite lines{changes, format != nullptr ? format : kv::kDefaultFormat, std::vector<bool>(changes.size(), false)};
    bool endedWithNewline = true;  // an empty file needs no separator
    if (code == 0 && in) {
        code = CopyLines(in.get(), rewrite.out(), lines, &endedWithNewline);
    }
    if (code == 0) {
        code = AppendMissing(rewrite.out(), lines, endedWithNewline);
    }
    if (code == 0 && lines.count == 0) {
        // Only removes, of keys the file does not have: nothing to put in place.
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return 0;
    }
    if (code == 0) {
        code = rewrite.Commit();
    }
    if (code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return lines.count;
}

}  // namespace qlib
