#include "updater/package/checked_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "qlib/base/tree_change.h"

namespace package {

namespace {
constexpr const char *kTemplate = "/tmp/updater-package.XXXXXX";
}  // namespace

CheckedCopy CheckedCopy::Make() {
    CheckedCopy copy;
    std::string path = platform::Resolve(kTemplate);
    // mkdtemp makes the directory afresh, mode 0700: nothing planted in
    // "/tmp" can stand in for it.
    if (mkdtemp(path.data()) == nullptr) {
        return copy;
    }
    copy.dir_.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.dir_) {
        rmdir(path.c_str());
        return copy;
    }
    copy.path_ = std::move(path);
    return copy;
}

CheckedCopy &CheckedCopy::operator=(CheckedCopy &&other) noexcept {
    if (this != &other) {
        Remove();
        dir_ = std::move(other.dir_);
        path_ = std::move(other.path_);
    }
    return *this;
}

CheckedCopy::~CheckedCopy() { Remove(); }

void CheckedCopy::Remove() {
    if (!dir_) {
        return;
    }
    // Only the run writes here, and only plain files.
    std::vector<std::string> names;
    qlib::ReadDirectoryNames(dir_.get(), &names);
    for (const std::string &name : names) {
        unlinkat(dir_.get(), name.c_str(), 0);
    }
    dir_.reset();
    rmdir(path_.c_str());
    path_.clear();
}

}  // namespace package
