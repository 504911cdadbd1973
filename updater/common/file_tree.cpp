/*
 * Copies and removes directory trees, and builds a tree under a temporary name that is later
 * renamed into place. Every step works relative to an open directory descriptor, with O_NOFOLLOW
 * so that a symbolic link is never entered. To use TempTree, construct it in a parent directory,
 * create files with CreateFile, then call Commit. If Commit is never called or fails, the
 * destructor removes the staged tree.
 */
#include "updater/common/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace updater {

namespace {

// Masking with this drops setuid, setgid and sticky bits from every mode that gets copied.
constexpr mode_t kPermissionBits = 0777;

// Fails on a symbolic link or a non-directory, so a walk cannot be led out of the tree.
qlib::UniqueFd OpenDirNoFollow(int dirFd, const std::string &name) {
    return qlib::UniqueFd(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> EntriesOf(int dirFd) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a fresh
    // descriptor for "." keeps the caller's dirFd open. A directory that cannot be listed yields
    // an empty list.
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            close(listFd);
        }
        return names;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, closedir);
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    return names;
}

bool CopyFileAt(int srcDir, const std::string &name, const struct stat &st, int dstDir) {
    const qlib::UniqueFd in(openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    // The entry is reopened and compared by inode with the earlier fstatat, so an entry swapped in
    // between is refused. O_NONBLOCK keeps the open from waiting on a FIFO, which S_ISREG then
    // rejects.
    if (!in || fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino) {
        return false;
    }
    // O_EXCL refuses an existing target; the fchmod after it restores mode bits that the umask may
    // have stripped at creation.
    const qlib::UniqueFd out(openat(dstDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    st.st_mode & kPermissionBits));
    if (!out || fchmod(out.get(), st.st_mode & kPermissionBits) != 0) {
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return fsync(out.get()) == 0;
        }
        // Loops over partial writes; a write of 0 bytes counts as failure so the loop cannot spin
        // forever.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(out.get(), buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return false;
            }
            done += w;
        }
    }
}

// Makes the directories of `relative` up to its last component; the
// descriptor of the last one made or found.
qlib::UniqueFd MakeParents(int rootFd, const std::string &relative, std::string *pLeaf) {
    // For "a/b/c.txt", this makes or opens a and then b, sets *pLeaf to "c.txt" and returns b's
    // descriptor. For a path with no slash, it returns a descriptor for the root itself.
    qlib::UniqueFd current(openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string part = relative.substr(start, slash - start);
        if (mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
            return qlib::UniqueFd();
        }
        current = OpenDirNoFollow(current.get(), part);
        if (!current) {
            return current;
        }
        start = slash + 1;
    }
    *pLeaf = relative.substr(start);
    return current;
}

}  // namespace

bool RemoveTreeAt(int dirFd, const std::string &name) {
    // A missing entry counts as removed. Unlinking a directory fails with EISDIR or EPERM, and
    // only those errors lead to removing the directory's contents recursively.
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR && errno != EPERM) {
        return false;
    }
    const qlib::UniqueFd dir = OpenDirNoFollow(dirFd, name);
    if (!dir) {
        return false;
    }
    bool removed = true;
    for (const std::string &entry : EntriesOf(dir.get())) {
        // The recursive call comes first so that one failure does not skip the remaining entries;
        // any failure makes the result false.
        removed = RemoveTreeAt(dir.get(), entry) && removed;
    }
    // The directory can only be removed once it is empty, so it goes last.
    return unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 && removed;
}

bool CopyTreeAt(int srcDir, const std::string &srcName, int dstDir, const std::string &dstName) {
    const qlib::UniqueFd from = OpenDirNoFollow(srcDir, srcName);
    struct stat st {};
    // The copy is created with mode 0700 and stays private until its contents are complete.
    if (!from || fstat(from.get(), &st) != 0 || mkdirat(dstDir, dstName.c_str(), 0700) != 0) {
        return false;
    }
    const qlib::UniqueFd to = OpenDirNoFollow(dstDir, dstName);
    if (!to) {
        return false;
    }
    for (const std::string &entry : EntriesOf(from.get())) {
        struct stat est {};
        if (fstatat(from.get(), entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        // Entries that are neither directories nor regular files, such as symbolic links, are
        // skipped and count as copied. The first failure stops the copy and leaves the partial
        // copy in place.
        const bool copied = S_ISDIR(est.st_mode)   ? CopyTreeAt(from.get(), entry, to.get(), entry)
                            : S_ISREG(est.st_mode) ? CopyFileAt(from.get(), entry, est, to.get())
                                                   : true;
        if (!copied) {
            return false;
        }
    }
    // The source's permission bits are applied only after all contents have been written.
    return fchmod(to.get(), st.st_mode & kPermissionBits) == 0 && fsync(to.get()) == 0;
}

TempTree::TempTree(int parentFd, std::string name) : parentFd_(parentFd), name_(std::move(name)) {
    // The temporary name is drawn and the directory made in one step, by
    // name relative to the parent's descriptor.
    for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
        // For example, name "sys" in process 412 could give "sys.staging.412.73051". A name clash
        // draws again, up to 100 times; any other error leaves tempName_ empty, so CreateFile and
        // Commit then fail.
        const std::string candidate = name_ + ".staging." + std::to_string(getpid()) + "." +
                                      std::to_string(static_cast<unsigned>(random()) % 1000000u);
        if (mkdirat(parentFd_, candidate.c_str(), 0700) == 0) {
            tempName_ = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
}

TempTree::~TempTree() {
    // Only a tree that was made and not committed is removed.
    if (!tempName_.empty()) {
        RemoveTreeAt(parentFd_, tempName_);
    }
}

qlib::UniqueFd TempTree::CreateFile(const std::string &relative) const {
    const qlib::UniqueFd root = OpenDirNoFollow(parentFd_, tempName_);
    if (!root) {
        return qlib::UniqueFd();
    }
    std::string leaf;
    const qlib::UniqueFd dir = MakeParents(root.get(), relative, &leaf);
    if (!dir) {
        return qlib::UniqueFd();
    }
    // O_EXCL makes a second CreateFile for the same path fail instead of truncating the file
    // already written.
    qlib::UniqueFd fd(openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
        fchmod(fd.get(), 0644);
    }
    return fd;
}

bool TempTree::Commit() {
    const qlib::UniqueFd root = OpenDirNoFollow(parentFd_, tempName_);
    // The staged root is made 0755 and synced before it replaces the old tree.
    if (!root || fchmod(root.get(), 0755) != 0 || fsync(root.get()) != 0) {
        return false;
    }
    // The old tree is removed first. Until the rename succeeds, the name is absent.
    RemoveTreeAt(parentFd_, name_);
    if (renameat(parentFd_, tempName_.c_str(), parentFd_, name_.c_str()) != 0) {
        return false;
    }
    // Clearing the name stops the destructor from deleting the tree that now has the final name.
    tempName_.clear();
    // Syncs the parent so the rename is recorded on disk; the result of this sync is not checked.
    fsync(parentFd_);
    return true;
}

}  // namespace updater
