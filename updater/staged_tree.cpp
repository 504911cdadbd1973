/*
 * Builds a directory tree under a temporary name beside its target and swaps it in whole, working
 * by name relative to the parent's descriptor. The constructor removes what cut stagings left and
 * makes a new 0700 directory. CreateFile adds files beneath it without following links. Commit
 * opens it to 0755, syncs it and renames it over the target, and the destructor removes the tree
 * unless Commit succeeded.
 */
#include "updater/staged_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/shared.h"
#include "qlib/base/tree_change.h"

namespace updater {

namespace {

// What follows a staged tree's name in the name of the tree being built.
constexpr const char *kStagingMark = ".staging.";
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

qlib::UniqueFd OpenDirNoFollow(int dirFd, const std::string &name) {
    // O_NOFOLLOW makes a link put at the name fail the open instead of being followed.
    return qlib::UniqueFd(openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

void RemoveStaleTrees(int parentFd, const std::string &name) {
    const std::string prefix = name + kStagingMark;
    std::vector<std::string> entries;
    qlib::ReadDirectoryNames(parentFd, &entries);
    for (const std::string &entry : entries) {
        struct stat st {};
        // For name "pkg", "pkg.staging.12.34" owned by this user with mode 0700 is removed; a
        // link, a group- or other-writable one, or another user's is left.
        if (entry.compare(0, prefix.size(), prefix) == 0 &&
            fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            qlib::RemoveTreeAt(parentFd, entry.c_str());
        }
    }
}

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
    // Only the part before the last slash is made: "a/b.spk" makes "a", and a plain name goes
    // straight into the root.
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos &&
        !platform::MakeSharedDirectoryAt(root.get(), relative.substr(0, slash), kDirMode, platform::Planted::kRefuse,
                                         nullptr)) {
        return qlib::UniqueFd();
    }
    platform::SharedOpen how;
    how.flags = O_WRONLY | O_CREAT;
    how.mode = kFileMode;
    return platform::OpenSharedAt(root.get(), relative, how, nullptr);
}

bool TempTree::Commit() {
    const qlib::UniqueFd root = OpenDirNoFollow(parentFd_, tempName_);
    if (!root || fchmod(root.get(), kDirMode) != 0 || fsync(root.get()) != 0) {
        return false;
    }
    // rename cannot replace a non-empty directory, so the old tree goes first; until the rename
    // the target is absent.
    qlib::RemoveTreeAt(parentFd_, name_.c_str());
    if (renameat(parentFd_, tempName_.c_str(), parentFd_, name_.c_str()) != 0) {
        return false;
    }
    // Cleared so the destructor leaves the committed tree alone.
    tempName_.clear();
    fsync(parentFd_);
    return true;
}

}  // namespace updater
