// The temporary file of a crash-safe rewrite. Every rewrite makes its new
// content in "<name>.tmp-rewrite.XXXXXX" beside the file `name` it replaces
// (XXXXXX: six random letters and digits), syncs it and renames it over the
// file. A rewrite cut by a kill or a power failure leaves that temporary file
// behind: the next rewrite of the same file removes it (within one process
// the directory is read for such files only when it changed since the
// process's last rewrite of the file: see rewrite_temp.cpp).
//
// A temporary file is locked (flock, exclusive) by the rewrite that made it
// for as long as the rewrite runs, so that a stale one, whose rewrite has
// ended, is told from one that another process is writing right now. Only
// stale temporary files of the exact pattern that are regular files of this
// program's user with one link are removed; a link or another user's file of
// that name is left alone.
//
// The target is looked at without following a link: its owner, group and
// mode are worth keeping only when it is a regular file with one link and,
// in a shared directory (platform/shared.h), one of this program's user.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/include/qlib/base/raii.h"

namespace platform {

// What follows a rewritten file's name in the names of its temporary files.
inline constexpr std::string_view kRewriteTempMark = ".tmp-rewrite.";
// The length of the unique part that ends such a name.
inline constexpr size_t kRewriteTempUniqueLength = 6;

// Whether `entry` (a name in a directory) is a temporary file name of a
// rewrite of the file named `name` in that directory.
bool IsRewriteTempName(std::string_view entry, std::string_view name);

// Removes the stale temporary files of rewrites of `name` from the directory
// dirFd (see above). Returns how many it removed.
int RemoveStaleRewriteTemps(int dirFd, std::string_view name);

// How far Commit() takes the rename towards the disk.
enum class RenameSync {
    // Left to the file system's journal, which writes it out within seconds,
    // and with any later change of the file system that a sync makes
    // durable: a power cut leaves the file old or new, whole (the new content
    // was synced before the rename), and the new one is lost only when
    // nothing was synced after it.
    kJournal,
    // The directory is synced after the rename: a reported success holds
    // after a power cut. For a file that other work relies on before the
    // journal would have written it out (a staged system archive, which the
    // next boot installs whatever the flash receives after it).
    kDirectory,
};

// What a rewrite found at its target.
enum class RewriteTarget {
    kMissing,    // nothing
    kOwn,        // a file whose owner, group and mode the new one keeps
    kForeign,    // a link, a FIFO, a device, a file with several links or, in
                 // a shared directory, another user's file: replaced by the
                 // rename, nothing taken from it
    kDirectory,  // a directory: never replaced
};

class RewriteTemp {
public:
    RewriteTemp() = default;
    RewriteTemp(const RewriteTemp &) = delete;
    RewriteTemp &operator=(const RewriteTemp &) = delete;
    // Removes the temporary file unless it was renamed.
    ~RewriteTemp();

    // Begins the rewrite of `target` (a real path): opens its directory,
    // looks at the target, removes the stale temporary files of earlier
    // rewrites of it and makes a new one, mode 0600, locked. Returns 0 or an
    // errno: EISDIR for a directory at the target (no temporary file is
    // made then).
    int Begin(const std::string &target);

    // Begin() in its two halves: Look() opens the directory and looks at the
    // target (0, or an errno: EISDIR for a directory); Make() then removes
    // the stale temporary files and makes the new one (0 or an errno).
    int Look(const std::string &target);
    int Make();

    // The temporary file, open for reading and writing.
    int fd() const { return fd_.get(); }
    // Its real path.
    const std::string &path() const { return path_; }
    // The directory, open (O_RDONLY | O_DIRECTORY).
    int dirFd() const { return dir_.get(); }
    RewriteTarget target() const { return target_; }
    // The target's status when target() is kOwn.
    const struct stat &targetStatus() const { return targetStatus_; }

    // Renames the temporary file over the target and, with
    // RenameSync::kDirectory, syncs the directory. The caller has written and
    // synced the content and set owner and mode. Returns 0 or an errno; on
    // failure the temporary file is removed.
    int Commit(RenameSync sync = RenameSync::kJournal);

    // Removes the temporary file now.
    void Discard();

private:
    qlib::UniqueFd dir_;
    qlib::UniqueFd fd_;
    std::string dirPath_;
    std::string name_;
    std::string tempName_;
    std::string path_;
    RewriteTarget target_ = RewriteTarget::kMissing;
    struct stat targetStatus_ {};
};

}  // namespace platform
