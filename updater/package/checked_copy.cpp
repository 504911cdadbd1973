#include "updater/package/checked_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/path.h"

namespace package {

namespace {

constexpr const char *kTemplate = "/tmp/updater-package.XXXXXX";

// The names of the directory's entries.
std::vector<std::string> EntriesOf(int dirFd) {
    std::vector<std::string> names;
    const int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return names;
    }
    DIR *dir = fdopendir(listFd);
    if (dir == nullptr) {
        close(listFd);
        return names;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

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

qlib::UniqueFd CheckedCopy::Create(const std::string &name) const {
    return qlib::UniqueFd(
        openat(dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void CheckedCopy::Remove() {
    if (!dir_) {
        return;
    }
    // Only the run writes here, and only plain files.
    for (const std::string &name : EntriesOf(dir_.get())) {
        unlinkat(dir_.get(), name.c_str(), 0);
    }
    dir_.reset();
    rmdir(path_.c_str());
    path_.clear();
}

}  // namespace package
