// Files and directories in places that other users can write: the
// appliance's "/tmp", a volume's root, the update directory on a shared
// volume. The program runs as root; a link, a file or a directory that
// another user put at a name the program uses must never turn it against
// another file.
//
// Everything below opens from a descriptor of the shared directory, one
// component at a time, never following a link (O_NOFOLLOW), and looks at what
// it opened (fstat on the descriptor) before a byte is read or written:
//
// - a file is taken only when it is a regular file of this program's user
//   (root on the appliance; a program of another user takes root's files
//   too) with one link; a file is made with O_EXCL;
// - a directory on the way to it, or made for it, only when it is a real
//   directory of that user (or root's) that neither its group nor others
//   can write;
// - anything else at the name is "planted": a link (dangling or not), a file
//   of another user, a file with several links, a directory, a FIFO, a
//   socket, a device. Per call, a planted object is either removed and the
//   file (or directory) made afresh, or the call refuses with a sentence that
//   names it. A directory is only ever removed when it is empty and not one
//   of the program's own (a directory of its user that others cannot write):
//   any other directory at a file's name is refused whatever the call asked.
//
// A FIFO or a device is never opened for reading or writing by name: the
// name is looked at first (fstatat without following), and the open that
// follows does not block and is checked to be the same file.
//
// Modes and owners are set on descriptors (fchmod, fchown), never by name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/include/qlib/base/raii.h"

namespace platform {

// What an operation does with an object planted at the name it uses.
enum class Planted {
    kReplace,  // removes it (a directory only when empty) and makes its own
    kRefuse,   // fails, with a sentence that names it
};

// How OpenShared opens a file.
struct SharedOpen {
    // O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT to make the file when it is
    // missing (always with O_EXCL) and O_TRUNC to empty it once it is taken.
    int flags = O_RDONLY;
    // The file's mode: given to a file made, and set on an existing one that
    // is opened for writing. Never wider than this for a file made: it is
    // made 0600 and then given the mode on its descriptor.
    mode_t mode = 0600;
    Planted planted = Planted::kRefuse;
    // For reading only: a regular file of another user with one link is
    // taken too (what it holds is that user's own; a link or a file with
    // several links still is not).
    bool anyOwner = false;
};

// Opens the file `name`, a relative path ("update.progress",
// "lock/lock_pw"), under the shared directory `dir`, an appliance path
// ("/tmp"; see platform/path.h). The directories between `dir` and the file
// must be trusted ones (see above); they are not made here (MakeSharedDirectory
// does). Returns the open descriptor (close-on-exec, blocking), or an invalid
// one with errno set and *why (when not null) a sentence that names the
// object and says what was wrong:
//   ENOENT  the file (or a directory on the way) is missing and not to be made;
//   EISDIR  a directory is at the name;
//   EPERM   another planted object is there (refused, or could not be removed);
//   EAGAIN  the name kept changing while it was being opened;
//   or the errno of the failed system call.
qlib::UniqueFd OpenShared(std::string_view dir, std::string_view name, const SharedOpen &how, std::string *why);

// The same from an open descriptor of the shared directory (a directory
// opened with O_RDONLY or O_PATH and O_DIRECTORY): for a caller that keeps the
// directory open, such as the update directory of a run.
qlib::UniqueFd OpenSharedAt(int dirFd, std::string_view name, const SharedOpen &how, std::string *why);

// Makes sure the directory `name` (a relative path, "lock" or "space/lock")
// exists under the shared directory `dir` (an appliance path) and is a
// trusted one: each component is taken when it is a real directory of this
// program's user that neither group nor others can write, or else made with
// mkdirat and given `mode` on its descriptor (`mode` without group or other
// write bits; they are dropped). A planted object at a component, a link
// included, is removed and the directory made again (kReplace; a directory
// only when empty) or refused. Returns a descriptor of the last directory
// (O_RDONLY | O_DIRECTORY), for OpenSharedAt; an invalid one with errno and
// *why set as for OpenShared.
qlib::UniqueFd MakeSharedDirectory(std::string_view dir, std::string_view name, mode_t mode, Planted planted,
                                   std::string *why);
// The same from an open descriptor of the shared directory.
qlib::UniqueFd MakeSharedDirectoryAt(int dirFd, std::string_view name, mode_t mode, Planted planted,
                                     std::string *why);

// Whether a directory with this status is a shared place: sticky, writable
// by its group or by others, or owned by another user than this program's.
bool IsSharedDirectory(const struct stat &st);

// Whether nobody but this program's user can change what has this status: a
// directory of its own that others cannot write, or a file of its own that
// others cannot write, regular and with one name.
bool OnlyOwnerCanChange(const struct stat &st);

// Whether two statuses are of the same file.
bool SameFile(const struct stat &a, const struct stat &b);
// Whether the directory that holds the file `path` (a real path) is one.
// A directory that cannot be looked at is taken as shared.
bool InSharedDirectory(const std::string &path);

}  // namespace platform
