#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "qlib/base/fd_io.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/tree_change.h"
#include "quil/fs.h"

namespace {

using Inode = std::pair<dev_t, ino_t>;

// The copy is made below a directory of the destination's parent, which
// other users may be able to write: every entry is made relative to a
// descriptor of the directory that holds it and is given its owner, mode and
// times through a descriptor of its own, so that no name swapped for a link
// during the copy leads the copy, or the ownership it hands out, elsewhere.
// A directory of the copy stays root's and private until what it holds is
// complete. The source is read the same way, never through a link.
class TreeCopier {
public:
    // `base`: the directory that the paths of the copy start from.
    TreeCopier(int flags, int base) : flags_(flags), base_(base) {}

    // Copies the entry `from` of the directory `fromDir` to the new entry
    // `to` of `toDir`, whose path from the base is `toPath`; false on the
    // first failure.
    bool Copy(int fromDir, const std::string &from, int toDir, const std::string &to, const std::string &toPath) {
        struct stat st {};
        if (fstatat(fromDir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (st.st_nlink > 1 && !S_ISDIR(st.st_mode)) {
            if (const auto known = copied_.find({st.st_dev, st.st_ino}); known != copied_.end()) {
                return linkat(base_, known->second.c_str(), toDir, to.c_str(), 0) == 0;
            }
            copied_.emplace(Inode{st.st_dev, st.st_ino}, toPath);
        }
        if (S_ISDIR(st.st_mode)) {
            return CopyDirectory({fromDir, from, st}, toDir, to, toPath);
        }
        if (S_ISREG(st.st_mode)) {
            return CopyFile({fromDir, from, st}, toDir, to);
        }
        if (S_ISLNK(st.st_mode)) {
            return CopyLink({fromDir, from, st}, toDir, to);
        }
        return Made(mknodat(toDir, to.c_str(), st.st_mode, st.st_rdev) == 0) && KeepPathAttributes(toDir, to, st);
    }

    // Whether the copy made anything: its top entry is what it makes first.
    bool MadeAnything() const { return made_; }

private:
    // An entry of the source, as it was looked at.
    struct Source {
        int dir;
        const std::string &name;
        const struct stat &seen;
    };

    bool CopyDirectory(const Source &source, int toDir, const std::string &to, const std::string &toPath) {
        struct stat st {};
        const qlib::UniqueFd from = qlib::OpenEntryAt(source.dir, source.name.c_str(), source.seen, &st);
        if (!from || !Made(mkdirat(toDir, to.c_str(), 0700) == 0)) {
            return false;
        }
        const qlib::UniqueFd made = OpenMade(toDir, to, O_RDONLY | O_DIRECTORY);
        std::vector<std::string> names;
        if (!made || !qlib::ReadDirectoryNames(from.get(), &names)) {
            return false;
        }
        for (const std::string &name : names) {
            if (!Copy(from.get(), name, made.get(), name, toPath + "/" + name)) {
                return false;
            }
        }
        return fsync(made.get()) == 0 && KeepAttributes(made.get(), st);
    }

    bool CopyFile(const Source &source, int toDir, const std::string &to) {
        struct stat st {};
        const qlib::UniqueFd in = qlib::OpenEntryAt(source.dir, source.name.c_str(), source.seen, &st);
        if (!in) {
            return false;
        }
        const qlib::UniqueFd out(openat(toDir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        st.st_mode & 0700));
        if (!Made(static_cast<bool>(out))) {
            return false;
        }
        return qlib::CopyData(in.get(), out.get()) && fsync(out.get()) == 0 && KeepAttributes(out.get(), st);
    }

    bool CopyLink(const Source &source, int toDir, const std::string &to) {
        const off_t size = source.seen.st_size;
        std::vector<char> target(static_cast<size_t>(size > 0 ? size : 255) + 1, '\0');
        const ssize_t length = readlinkat(source.dir, source.name.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) >= target.size()) {
            return false;
        }
        target[static_cast<size_t>(length)] = '\0';
        return Made(symlinkat(target.data(), toDir, to.c_str()) == 0) && KeepPathAttributes(toDir, to, source.seen);
    }

    bool Made(bool made) {
        made_ = made_ || made;
        return made;
    }

    // Opens an entry that the copy has just made, as a path only when `flags`
    // is O_PATH: never through a link, and only when it is ours, so that
    // nothing another user put in its place is taken for it.
    static qlib::UniqueFd OpenMade(int dir, const std::string &name, int flags) {
        qlib::UniqueFd fd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) {
            return qlib::UniqueFd();
        }
        return fd;
    }

    qlib::EntryChange ChangeFor(const struct stat &st) const {
        qlib::EntryChange change;
        if ((flags_ & QUIL_TREE_KEEP_OWNER) != 0) {
            change.uid = st.st_uid;
            change.gid = st.st_gid;
        }
        change.mode = st.st_mode & 07777;
        return change;
    }

    // A directory or regular file of the copy, open on `fd`, gets the
    // source's owner (as asked), mode and times (as asked).
    bool KeepAttributes(int fd, const struct stat &st) const {
        if (qlib::ChangeOpenEntry(fd, ChangeFor(st)) != 0) {
            return false;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return (flags_ & QUIL_TREE_KEEP_TIMES) == 0 || futimens(fd, times) == 0;
    }

    // A link, pipe or device node of the copy, the entry `name` of `dir`:
    // owner and mode through a path-only descriptor (a link gets no mode);
    // its times by its name in that directory, without following a link.
    bool KeepPathAttributes(int dir, const std::string &name, const struct stat &st) const {
        const qlib::UniqueFd fd = OpenMade(dir, name, O_PATH);
        if (!fd || qlib::ChangeOpenEntry(fd.get(), ChangeFor(st)) != 0) {
            return false;
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        return (flags_ & QUIL_TREE_KEEP_TIMES) == 0 ||
               utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
    }

    int flags_;
    int base_;
    std::map<Inode, std::string> copied_;  // files with several names: the first copy, from the base
    bool made_ = false;
};

// The directory that holds `path` (a real path), and the entry's name in it.
std::pair<std::string, std::string> SplitPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::filesystem::path split(path);
    const std::string parent = split.parent_path().string();
    return {parent.empty() ? "." : parent, split.filename().string()};
}

qlib::UniqueFd OpenDirectory(const std::string &path) {
    return qlib::UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

int QUILFSTreeCopy(const char *szFrom, const char *szTo, int flags) {
    if (QLIB_BAD_ARG(szFrom != nullptr && szTo != nullptr, 0)) {
        return -1;
    }
    const std::string from = platform::Resolve(szFrom);
    const std::string to = platform::Resolve(szTo);
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0 || errno != ENOENT) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);  // never copied over or into something that exists
        return -1;
    }
    const auto [fromParent, fromName] = SplitPath(from);
    const auto [toParent, toName] = SplitPath(to);
    const qlib::UniqueFd fromDir = OpenDirectory(fromParent);
    const qlib::UniqueFd toDir = OpenDirectory(toParent);
    if (!fromDir || !toDir) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    TreeCopier copier(flags, toDir.get());
    if (!copier.Copy(fromDir.get(), fromName, toDir.get(), toName, toName) || fsync(toDir.get()) != 0) {
        // Only what the copy made goes: never something that took the
        // destination's name before the copy could.
        const int saved = errno;
        if (copier.MadeAnything()) {
            qlib::RemoveTreeAt(toDir.get(), toName.c_str());
        }
        errno = saved;
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if ((flags & QUIL_TREE_REMOVE_SOURCE) != 0 && qlib::RemoveTreeAt(fromDir.get(), fromName.c_str()) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
