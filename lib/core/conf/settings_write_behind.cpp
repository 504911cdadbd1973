// Holds back the writes of the system settings file for the length of a
// scope and puts them in place in one rewrite: at the scope's end, before
// every program the process starts, and when asked.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "conf/settings_internal.h"
#include "file/file_kv_blocks.h"
#include "file/file_kv_internal.h"
#include "platform/command.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/error_keeper.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

namespace qlib::settings {

namespace {

struct HeldBackState {
    int scopes = 0;       // open WriteBehind scopes
    bool failed = false;  // a flush of the scope failed
    Batch changes;
    platform::BeforeChildStart otherHook = nullptr;
};

HeldBackState &State() {
    static HeldBackState state;
    return state;
}

// A program about to start may read or write the file: it gets the file with
// the held-back changes in it. A failure is the scope's (logged by Flush);
// the caller's errno and error record stay as they were. A hook set before
// the scope still runs.
void FlushBeforeChild() {
    {
        const ErrorRecordKeeper keeper;
        Flush();
    }
    if (State().otherHook != nullptr) {
        State().otherHook();
    }
}

// Does any held-back change set a key? Putting them in place then creates a
// missing file.
bool CreatesFile() {
    const Batch *held = HeldBack();
    if (held == nullptr) {
        return false;
    }
    return held->setsKeys();
}

bool FileMissing() {
    struct stat st {};
    return lstat(platform::Resolve(QLIB_INFO_FILE).c_str(), &st) != 0 && errno == ENOENT;
}

// The lines of the file that carry the key.
int KeyLinesInFile(const std::string &key) {
    return ReadSettingsFile(
        {key},
        [&key](FILE *in) {
            if (in == nullptr) {
                return errno == ENOENT && CreatesFile() ? 0 : -1;
            }
            int lines = 0;
            const kv::BlockScan scan = kv::ScanWholeLines(in, [&](std::string_view text) {
                kv::ForEachKeyLine(text, key.c_str(), [&lines](std::string_view) {
                    ++lines;
                    return true;
                });
                return kv::Lines::kMore;
            });
            if (scan == kv::BlockScan::kReadFailed) {
                QLIB_RAISE(QLIB_ERR_READ);
                return -1;
            }
            return lines;
        },
        -1);
}

}  // namespace

Batch *HeldBack() {
    HeldBackState &state = State();
    return state.scopes > 0 ? &state.changes : nullptr;
}

std::optional<KeyRead> HeldBackRead(const std::string &key) {
    const Batch *held = HeldBack();
    const Batch::Change *change = held != nullptr ? held->Find(key) : nullptr;
    if (change == nullptr) {
        return std::nullopt;
    }
    if (change->remove) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return KeyRead::Absent();
    }
    // The value as a read of the line that the set writes gives it back.
    const std::string line = key + "=\"" + change->value + "\"\n";
    return KeyRead::Found(kv::ValueOfLine(line).value_or(std::string()));
}

KeyRead OverHeldBack(KeyRead read) {
    if (read.unreadable() && CreatesFile() && FileMissing()) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return KeyRead::Absent();
    }
    return read;
}

int HeldBackKeyLines(const std::string &key) {
    const Batch *held = HeldBack();
    if (const Batch::Change *change = held != nullptr ? held->Find(key) : nullptr) {
        return change->remove ? 0 : 1;
    }
    return KeyLinesInFile(key);
}

WriteBehind::WriteBehind() : outermost_(State().scopes == 0) {
    HeldBackState &state = State();
    ++state.scopes;
    if (outermost_) {
        state.failed = false;
        state.otherHook = platform::SetBeforeChildStart(&FlushBeforeChild);
    }
}

WriteBehind::~WriteBehind() {
    if (open_) {
        Close();
    }
}

int WriteBehind::Close() {
    HeldBackState &state = State();
    if (!open_) {
        return state.failed ? -1 : 0;
    }
    open_ = false;
    Flush();
    const int result = state.failed ? -1 : 0;
    --state.scopes;
    if (outermost_) {
        // What could not be put in place is lost: the file stays as it was.
        state.changes = Batch();
        state.failed = false;
        platform::SetBeforeChildStart(state.otherHook);
    }
    return result;
}

int Flush() {
    DropKeptCopy();
    HeldBackState &state = State();
    if (state.scopes == 0 || state.changes.empty()) {
        return 0;
    }
    if (state.changes.ApplyNow() >= 0) {
        return 0;
    }
    const int code = QLIBCErrGet();
    std::string keys;
    for (const Batch::Change &change : state.changes.changes_) {
        keys += keys.empty() ? change.key : "," + change.key;
    }
    platform::Log(LOG_ERR, "%s:%d Failed to write the held-back settings [%s] to %s, quilerr=[0x%04X]", QLIB_MODULE,
                  __LINE__, keys.c_str(), QLIB_INFO_FILE, code);
    QLIBCErrSetCode(code);
    state.failed = true;
    return -1;
}

bool WritingBehind() { return State().scopes > 0; }

}  // namespace qlib::settings
