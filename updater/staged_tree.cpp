#include "updater/staged_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "internal/tree_change.h"

namespace updater {

namespace {

// What follows a staged tree's name in the name of the tree being built.
constexpr const char *kStagingMark = ".staging.";

qlib::UniqueFd OpenDirNoFollow(int dirFd, const std::string &name) {
    return qlib::UniqueFd(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Makes the directories of `relative` up to its last component; the
// descriptor of the last one made or found.
qlib::UniqueFd MakeParents(int rootFd, const std::string &relative, std::string *pLeaf) {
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

// Removes the trees that cut stagings of `name` left in `parentFd`: only
// directories of this program's user of the exact pattern that others cannot
// write (as TempTree makes them), never a link.
void RemoveStaleTrees(int parentFd, const std::string &name) {
    const std::string prefix = name + kStagingMark;
    std::vector<std::string> entries;
    qlib::ReadDirectoryNames(parentFd, &entries);
    for (const std::string &entry : entries) {
        struct stat st {};
        if (entry.compare(0, prefix.size(), prefix) == 0 &&
            fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            qlib::RemoveTreeAt(parentFd, entry.c_str());
        }
    }
}

}  // namespace

TempTree::TempTree(int parentFd, std::string name) : parentFd_(parentFd), name_(std::move(name)) {
    RemoveStaleTrees(parentFd_, name_);
    // The temporary name is drawn and the directory made in one step, by
    // name relative to the parent's descriptor.
    for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
        const std::string candidate = name_ + kStagingMark + std::to_string(getpid()) + "." +
                                      std::to_string(static_cast<unsigned>(random()) % 1000000u);
        if (mkdirat(parentFd_, candidate.c_str(), 0700) == 0) {
            tempName_ = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
}

TempTree::~TempTree() {
    if (!tempName_.empty()) {
        qlib::RemoveTreeAt(parentFd_, tempName_.c_str());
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
    qlib::UniqueFd fd(openat(dir.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
        fchmod(fd.get(), 0644);
    }
    return fd;
}

bool TempTree::Commit() {
    const qlib::UniqueFd root = OpenDirNoFollow(parentFd_, tempName_);
    if (!root || fchmod(root.get(), 0755) != 0 || fsync(root.get()) != 0) {
        return false;
    }
    qlib::RemoveTreeAt(parentFd_, name_.c_str());
    if (renameat(parentFd_, tempName_.c_str(), parentFd_, name_.c_str()) != 0) {
        return false;
    }
    tempName_.clear();
    fsync(parentFd_);
    return true;
}

}  // namespace updater
