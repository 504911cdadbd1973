// Files whose rewrites a run holds back in memory for the length of a scope:
// the steps of one configuration-upgrade event that each rewrite the same
// small file (the web server's PHP settings, one key or one line a step)
// then put it on the disk once.
//
// Inside a HeldFiles scope, a FileRewrite of a held file that exists as a
// file of its own (platform::RewriteTarget::kOwn) keeps its new content in
// memory instead of committing it, and a read-only OpenRegularFd of the file
// reads that content. The held contents are put in place, each in one
// crash-safe rewrite with the owner, group and mode its last rewrite gave
// it: at the scope's end, before every program the process starts (the
// program may read the file), at Flush(), and (that file alone) before the
// file is opened for writing in place. A cut before that leaves each file as it was, whole. A
// file removed from the disk meanwhile is not made again.
//
// A failed flush is logged and keeps the content held for the next one;
// Close() tells whether every flush of the scope succeeded. A scope opened
// inside another adds the files it names that the other does not hold, and
// puts those in place when it ends (a step that changes a file several
// times). One thread writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/rewrite_temp.h"
#include "qlib/base/raii.h"

namespace qlib {

class HeldFiles {
public:
    // `paths`: appliance paths (platform/path.h).
    explicit HeldFiles(const std::vector<std::string> &paths);
    // Puts what is still held in place (the outermost scope).
    ~HeldFiles();
    HeldFiles(const HeldFiles &) = delete;
    HeldFiles &operator=(const HeldFiles &) = delete;

    // Ends the scope now; 0 when every flush of the scope put its files in
    // place, else -1 (an inner scope: when its own files could not be put
    // in place; they stay as they were).
    int Close();

private:
    int CloseOutermost();
    int CloseInner();

    bool open_ = true;
    bool outermost_;
    int result_ = 0;
    std::vector<std::string> added_;  // the files this scope added (real paths)
};

namespace held {

// What a held rewrite gives the file when it is put in place.
struct Placement {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0644;
    platform::RenameSync sync = platform::RenameSync::kJournal;
};

// Is the file at `path` (a real path) held by the open scope?
bool Holds(const std::string &path);
// The held new content of `path`, or nullptr when none is held.
const std::string *Content(const std::string &path);
// Holds `content` as the new content of `path`, replacing any held before.
void Keep(const std::string &path, std::string content, const Placement &placement);
// A descriptor that reads the held content of `path` from its start (a file
// in memory); invalid, with errno set, when none is held or it cannot be
// made.
UniqueFd OpenContent(const std::string &path);
// Puts every held content in place now. 0, or -1 when a file could not be
// rewritten (logged; its content stays held).
int Flush();
// The same for the file at `path` (a real path) alone.
int Flush(const std::string &path);

}  // namespace held

}  // namespace qlib
