// Changing the owners and modes of entries in directories that other users
// can write, and removing such trees, as root, without ever being led out of
// the tree.
//
// A walk that checks a path and then changes it by name can be turned
// against any file: between the check and the change, a user who can write
// the directory swaps the entry (or a directory above it) for a symbolic link
// to "/etc", and the change lands there. So every entry here is reached from
// a descriptor of the directory that holds it (openat, fstatat with
// AT_SYMLINK_NOFOLLOW), opened with O_NOFOLLOW, checked on its descriptor to
// be the object that was looked at, and changed through that descriptor
// (fchown, fchmod): a link is never followed, and what is changed is what was
// checked, whatever happens to the names meanwhile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/base/raii.h"

namespace qlib {

// An owner or group that a change leaves as it is.
inline constexpr uid_t kKeepOwner = static_cast<uid_t>(-1);
inline constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);

// A change of one entry: owner and group first (chown clears the set-id
// bits), then the permission bits when given.
struct EntryChange {
    uid_t uid = kKeepOwner;
    gid_t gid = kKeepGroup;
    std::optional<mode_t> mode;

    bool Empty() const { return uid == kKeepOwner && gid == kKeepGroup && !mode; }
};

// The names of the entries of the directory open on `dirfd`, "." and ".."
// left out. The directory is read through a descriptor of its own, so
// `dirfd` is neither moved nor closed. false, with errno, when the directory
// cannot be read.
bool ReadDirectoryNames(int dirfd, std::vector<std::string> *names);

// Opens the entry `name` of the directory open on `dirfd` that `seen` (its
// status from fstatat with AT_SYMLINK_NOFOLLOW) describes, so that it can be
// changed through the descriptor; never through a symbolic link (O_NOFOLLOW).
// A directory is opened for reading (O_DIRECTORY), a regular file for
// reading without blocking; a pipe, socket or device is opened as a path
// only (O_PATH), never for reading or writing, so that opening it neither
// blocks nor does anything to the device. `*opened` gets the descriptor's
// status. Refused, with an empty descriptor: a link (ELOOP), and an entry
// that is no longer the object `seen` describes, a link or another object
// having taken its name since (EAGAIN); errno tells why otherwise.
UniqueFd OpenEntryAt(int dirfd, const char *name, const struct stat &seen, struct stat *opened);

// Applies `change` to the entry open on `fd`: a descriptor from OpenEntryAt,
// or a file or directory that the caller opened or made itself. Owner and
// group go through fchown, the mode through fchmod; on a path-only
// descriptor, which those refuse, through the same descriptor as
// "/proc/self/fd/N" (the entry it holds, never a name in the tree). A
// symbolic link gets no mode. 0, or -1 with errno.
int ChangeOpenEntry(int fd, const EntryChange &change);

// One entry that ChangeTree meets.
struct TreeEntry {
    std::string_view path;  // from the root, "/"-separated; "" for the root itself
    std::string_view name;  // the last component; "" for the root
    const struct stat &st;  // its status, as fstatat without following a link gave it
};

// What ChangeTree does with an entry.
struct TreeStep {
    EntryChange change;
    bool descend = true;  // a directory: walk what it holds
};

using TreeVisitor = std::function<TreeStep(const TreeEntry &)>;

// What a walk could not do.
struct TreeWalkCounts {
    int unreadable = 0;  // directories that could not be opened or read
    int failed = 0;      // changes that were not made
};

// Walks the directory `root` (a real path, opened as given: a link in it is
// the caller's choice of place) and the tree below it, the root first, every
// directory before what it holds, and makes the change that `visit` gives for each entry. Below the
// root, symbolic links are never visited, changed or followed, and an entry
// other than a directory that has more than one name is left alone: its
// other name may lie outside the tree (a hard link to "/etc/shadow"). An
// entry that vanishes or is swapped for another object while the walk runs
// is passed over. 0 when the root and every directory below it were read,
// else -1 (errno of the first failure); `counts` (when not NULL) is set to
// what failed.
int ChangeTree(const std::string &root, const TreeVisitor &visit, TreeWalkCounts *counts = nullptr);

// Removes the entry `name` of the directory open on `dirfd` and, when it is
// a directory, everything below it, each entry through a descriptor of the
// directory that holds it: a link is removed itself, never followed, so a
// link swapped in while the removal runs cannot lead it to remove anything
// elsewhere. An entry already gone is no failure. 0, or -1 with errno at the
// first entry that could not be removed.
int RemoveTreeAt(int dirfd, const char *name);

}  // namespace qlib
