// A directory tree staged under a temporary name beside its target and put
// in the target's place whole, handled by descriptor: nothing that another
// user plants in the parent leads the updater through a link.
#pragma once

#include <string>

#include "qlib/base/raii.h"

namespace updater {

// Removes the trees that cut stagings of `name` left in `parentFd`: only
// directories of this program's user of the exact pattern that others cannot
// write (as TempTree makes them), never a link.
void RemoveStaleTrees(int parentFd, const std::string &name);

// Built under "<name>.staging.<pid>.<n>" in the directory `parentFd`, made
// 0700 so that nothing can be planted in it meanwhile; removed unless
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

    // Opened up (0755), synced and renamed over the target; an older tree
    // at the target goes first.
    bool Commit();

private:
    int parentFd_;
    std::string name_;
    std::string tempName_;
};

}  // namespace updater
