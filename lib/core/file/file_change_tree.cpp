/*
 * Walks a directory tree, asking the visitor for each entry what owner or mode change to make and
 * whether to descend, and applying each change through a descriptor. ChangeTree opens the root as
 * a directory and hands it to TreeChanger: Root visits the root itself, then Walk and Visit
 * recurse below it, opening each entry relative to its parent's descriptor. All of them share one
 * tally. An unreadable directory makes the whole call return -1 with the errno of the first one,
 * while a failed change is only counted.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "qlib/base/tree_change.h"

namespace qlib {

namespace {

class TreeChanger {
public:
    TreeChanger(const TreeVisitor &visit, TreeWalkCounts *counts) : visit_(visit), counts_(counts) {}

    // The root, then what it holds.
    void Root(int fd, const struct stat &st) {
        const TreeStep step = visit_(TreeEntry{"", "", st});
        Change(fd, step.change);
        if (S_ISDIR(st.st_mode) && step.descend) {
            Walk(fd, "");
        }
    }

    // Whether every directory could be read; errno of the first that could
    // not be otherwise.
    bool Complete() const { return counts_->unreadable == 0; }
    // EIO stands in when the first unreadable directory left errno at zero.
    int FirstError() const { return firstError_ != 0 ? firstError_ : EIO; }

private:
    // The root's children get bare names as paths; deeper entries join the parent's path with '/'.
    void Walk(int dirfd, const std::string &path) {
        std::vector<std::string> names;
        if (!ReadDirectoryNames(dirfd, &names)) {
            Unreadable();
            return;
        }
        for (const std::string &name : names) {
            Visit(dirfd, name, path.empty() ? name : path + "/" + name);
        }
    }

    void Visit(int dirfd, const std::string &name, const std::string &path) {
        struct stat seen {};
        // AT_SYMLINK_NOFOLLOW looks at a link itself, not its target.
        if (fstatat(dirfd, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                ++counts_->failed;
            }
            return;  // gone since the directory was read
        }
        if (S_ISLNK(seen.st_mode)) {
            return;
        }
        const TreeStep step = visit_(TreeEntry{path, name, seen});
        const bool descend = S_ISDIR(seen.st_mode) && step.descend;
        if (step.change.Empty() && !descend) {
            return;  // nothing to open it for
        }
        struct stat opened {};
        const UniqueFd fd = OpenEntryAt(dirfd, name.c_str(), seen, &opened);
        if (!fd) {
            if (errno == ENOENT || errno == EAGAIN) {
                return;  // gone or swapped meanwhile: not the entry that was looked at
            }
            if (descend) {
                Unreadable();
            } else {
                ++counts_->failed;
            }
            return;
        }
        // A file with several links is left alone, since changing it would change its other names
        // too.
        if (!S_ISDIR(opened.st_mode) && opened.st_nlink > 1) {
            return;
        }
        Change(fd.get(), step.change);
        if (descend) {
            Walk(fd.get(), path);
        }
    }

    void Change(int fd, const EntryChange &change) {
        if (!change.Empty() && ChangeOpenEntry(fd, change) != 0) {
            ++counts_->failed;
        }
    }

    void Unreadable() {
        // Only the first unreadable directory sets firstError_; later ones just add to the count.
        if (counts_->unreadable++ == 0) {
            firstError_ = errno;
        }
    }

    const TreeVisitor &visit_;
    TreeWalkCounts *counts_;
    int firstError_ = 0;
};

}  // namespace

int ChangeTree(const std::string &root, const TreeVisitor &visit, TreeWalkCounts *counts) {
    TreeWalkCounts own;
    // Without caller counts a local tally is used; either way it starts from zero.
    TreeWalkCounts *const tally = counts != nullptr ? counts : &own;
    *tally = TreeWalkCounts();
    const UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        // A root that cannot be opened or examined counts as one unreadable directory.
        ++tally->unreadable;
        return -1;
    }
    TreeChanger changer(visit, tally);
    changer.Root(fd.get(), st);
    if (!changer.Complete()) {
        errno = changer.FirstError();
        return -1;
    }
    return 0;
}

}  // namespace qlib
