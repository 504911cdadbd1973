// Whole directory trees, handled by descriptor: nothing in a tree that
// another user can change leads the updater through a link.
#pragma once

#include <string>

#include "internal/raii.h"

namespace updater {

// Removes `name` in `dirFd` with everything below it; a link is removed, never
// followed. True when nothing is left under the name.
bool RemoveTreeAt(int dirFd, const std::string &name);

// Copies the directories and regular files of the tree `srcName` in `srcDir`
// to `dstName` in `dstDir` (which must not exist). Other entries are left
// out. Files keep their modes (less set-id bits), and end synced.
bool CopyTreeAt(int srcDir, const std::string &srcName, int dstDir, const std::string &dstName);

// A directory tree built under a temporary name beside its target and put in
// the target's place whole (an older tree there goes first); removed unless
// committed.
class TempTree {
public:
    TempTree(int parentFd, std::string name);
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;
    ~TempTree();

    bool Valid() const { return !tempName_.empty(); }

    // Creates the file `relative` ("a/b.spk"; directories made as needed),
    // 0644, for writing.
    qlib::UniqueFd CreateFile(const std::string &relative) const;

    bool Commit();

private:
    int parentFd_;
    std::string name_;
    std::string tempName_;
};

}  // namespace updater
