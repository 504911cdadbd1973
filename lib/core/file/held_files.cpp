// The rewrites held back in memory for the length of a HeldFiles scope, and
// their putting in place.
#include "qlib/base/held_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/error_keeper.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/base/rewrite.h"
#include "qlib/error.h"

namespace qlib {

namespace {

struct HeldFile {
    std::string path;                    // a real path
    std::optional<std::string> content;  // the new content, when one is held
    held::Placement placement;
};

struct HeldState {
    int scopes = 0;
    bool failed = false;    // a flush of the scope failed
    bool flushing = false;  // the rewrites of a flush are real ones
    std::vector<HeldFile> files;
    platform::BeforeChildStart otherHook = nullptr;
};

HeldState &State() {
    static HeldState state;
    return state;
}

HeldFile *Find(const std::string &path) {
    HeldState &state = State();
    if (state.scopes == 0 || state.flushing) {
        return nullptr;
    }
    for (HeldFile &file : state.files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

// Puts one held content in place. A file gone from the disk is not made
// again: what was held for it is dropped.
bool PutInPlace(HeldFile &file) {
    FileRewrite rewrite;
    const int begun = rewrite.Begin(file.path);
    if (begun == QLIB_ERR_STAT && errno == ENOENT) {
        file.content.reset();
        return true;
    }
    if (begun != 0) {
        return false;
    }
    rewrite.SetOwnerMode(file.placement.uid, file.placement.gid, file.placement.mode);
    const std::string &content = *file.content;
    if (std::fwrite(content.data(), 1, content.size(), rewrite.out()) != content.size() ||
        rewrite.Commit(file.placement.sync) != 0) {
        return false;
    }
    file.content.reset();
    return true;
}

// A program about to start may read a held file: it gets the held content.
// The caller's errno and error record stay as they were; a hook set before
// the scope still runs.
void FlushBeforeChild() {
    {
        const ErrorRecordKeeper keeper;
        held::Flush();
    }
    if (State().otherHook != nullptr) {
        State().otherHook();
    }
}

// Puts the held content of every file that `which` picks in place.
template <typename Which>
int FlushWhere(Which which) {
    HeldState &state = State();
    if (state.scopes == 0 || state.flushing) {
        return 0;
    }
    state.flushing = true;
    int result = 0;
    for (HeldFile &file : state.files) {
        if (file.content && which(file) && !PutInPlace(file)) {
            const int code = QLIBCErrGet();
            platform::Log(LOG_ERR, "%s:%d Failed to write the held-back rewrite of %s, errno=%d/%m", QLIB_MODULE,
                          __LINE__, file.path.c_str(), errno);
            QLIBCErrSetCode(code);
            result = -1;
        }
    }
    state.flushing = false;
    if (result != 0) {
        state.failed = true;
    }
    return result;
}

}  // namespace

HeldFiles::HeldFiles(const std::vector<std::string> &paths) : outermost_(State().scopes == 0) {
    HeldState &state = State();
    if (outermost_) {
        state.failed = false;
        state.files.clear();
        state.otherHook = platform::SetBeforeChildStart(&FlushBeforeChild);
    }
    ++state.scopes;
    for (const std::string &path : paths) {
        std::string real = platform::Resolve(path);
        if (Find(real) == nullptr) {
            state.files.push_back({real, std::nullopt, {}});
            added_.push_back(std::move(real));
        }
    }
}

HeldFiles::~HeldFiles() {
    if (open_) {
        Close();
    }
}

int HeldFiles::Close() {
    if (open_) {
        open_ = false;
        result_ = outermost_ ? CloseOutermost() : CloseInner();
    }
    return result_;
}

int HeldFiles::CloseOutermost() {
    HeldState &state = State();
    held::Flush();
    const int result = state.failed ? -1 : 0;
    --state.scopes;
    // What could not be put in place is lost: the files stay as they were.
    state.files.clear();
    state.failed = false;
    platform::SetBeforeChildStart(state.otherHook);
    return result;
}

int HeldFiles::CloseInner() {
    HeldState &state = State();
    int result = 0;
    for (const std::string &path : added_) {
        if (held::Flush(path) != 0) {
            result = -1;
        }
        std::erase_if(state.files, [&path](const HeldFile &file) { return file.path == path; });
    }
    --state.scopes;
    return result;
}

namespace held {

bool Holds(const std::string &path) { return Find(path) != nullptr; }

const std::string *Content(const std::string &path) {
    const HeldFile *file = Find(path);
    return file != nullptr && file->content ? &*file->content : nullptr;
}

void Keep(const std::string &path, std::string content, const Placement &placement) {
    if (HeldFile *file = Find(path)) {
        file->content = std::move(content);
        file->placement = placement;
    }
}

UniqueFd OpenContent(const std::string &path) {
    const std::string *content = Content(path);
    if (content == nullptr) {
        errno = ENOENT;
        return UniqueFd();
    }
    UniqueFd fd(memfd_create("held", MFD_CLOEXEC));
    if (!fd || !WriteAll(fd.get(), *content) || lseek(fd.get(), 0, SEEK_SET) != 0) {
        return UniqueFd();
    }
    return fd;
}

int Flush() { return FlushWhere([](const HeldFile &) { return true; }); }

int Flush(const std::string &path) {
    return FlushWhere([&path](const HeldFile &file) { return file.path == path; });
}

}  // namespace held

}  // namespace qlib
