// The crash-safe rewrite of a file: the new content goes to a temporary file
// "<target>.tmp-rewrite.XXXXXX" beside it (platform/rewrite_temp.h), which is
// flushed, synced, given the old file's owner, group and mode and renamed
// over the target (the directory is synced after the rename only when the
// caller asks: platform::RenameSync). Until Commit()
// succeeds the target is untouched; a rewrite that is not committed removes
// its temporary file, and one cut by a kill leaves it for the next rewrite of
// the same file to remove.
//
// The target is never followed when it is a link: owner, group and mode are
// kept only from a regular file with one link and, in a shared directory
// (platform/shared.h), only from one of this program's user. Anything else
// at the target (a link, a FIFO, a file with several links, another user's
// file in a shared place) is replaced by a file of the real user with mode
// 0644, as a missing one is made. A file that holds secrets ends 0600 (or
// 0640 readable by its group) whatever it was (SecretFileOwnerMode).
//
// Inside a HeldFiles scope (held_files.h) the rewrite of a held file keeps
// its new content in memory: Commit() hands it to the scope, which puts it
// in place later in a rewrite of this kind.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/rewrite_temp.h"

namespace qlib {

// The owner, group and mode of the new file of a rewrite of `target` (a real
// path) when it is one of the files that hold secrets: 0600, or 0640 where
// the group may read it (`groupMayRead`: the old file was a file of its own
// that its group could read, and *gid is the group the system gives that
// file). *uid, *gid hold the owner and group the new file would get and are
// changed only where the file's owner and group are fixed. Returns false,
// changing nothing, for any other file.
bool SecretFileOwnerMode(const std::string &target, bool groupMayRead, uid_t *uid, gid_t *gid, mode_t *mode);

class FileRewrite {
public:
    FileRewrite() = default;
    FileRewrite(const FileRewrite &) = delete;
    FileRewrite &operator=(const FileRewrite &) = delete;
    ~FileRewrite();

    // How a target that does not exist yet is handled by Begin().
    enum class Missing {
        kFail,     // reading its status fails: QLIB_ERR_STAT
        kCreate,   // the new file gets mode 0644 and the real user and group
    };

    // Prepares the rewrite of `target` (a real path). Returns 0, or the error
    // code: QLIB_ERR_STAT (status unreadable), QLIB_ERR_OPEN (a directory, or
    // the temporary file could not be made).
    int Begin(const std::string &target, Missing missing = Missing::kFail);

    // The owner, group and mode the new file gets instead of the old file's
    // (after Begin()). The temporary file is private (0600) until Commit().
    void SetOwnerMode(uid_t uid, gid_t gid, mode_t mode) {
        uid_ = uid;
        gid_ = gid;
        mode_ = mode;
    }
    void SetMode(mode_t mode) { mode_ = mode; }

    // The stream of the new content.
    FILE *out() const { return out_; }

    // Puts the new content in place. Returns 0, QLIB_ERR_WRITE (flush, sync,
    // owner, mode or close failed) or QLIB_ERR_RENAME.
    int Commit(platform::RenameSync sync = platform::RenameSync::kJournal);

private:
    void Discard();
    // Begin() and Commit() of a rewrite held back in memory (held_files.h).
    int BeginHeld(const std::string &target);
    int CommitHeld(platform::RenameSync sync);

    platform::RewriteTemp temp_;
    std::string heldTarget_;  // the target of a held rewrite, else empty
    std::unique_ptr<char[]> outBlock_;  // the stream's buffer; outlives the stream
    FILE *out_ = nullptr;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    mode_t mode_ = 0644;
};

}  // namespace qlib
