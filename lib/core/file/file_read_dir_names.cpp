#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "qlib/base/tree_change.h"

namespace qlib {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool IsDotOrDotDot(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

bool ReadDirectoryNames(int dirfd, std::vector<std::string> *names) {
    // "." of the descriptor is the directory itself, whatever its name has
    // become; the stream owns this second descriptor and closes it.
    UniqueFd own(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own) {
        return false;
    }
    const UniqueDir dir(fdopendir(own.get()));
    if (!dir) {
        return false;
    }
    own.release();
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        if (!IsDotOrDotDot(entry->d_name)) {
            names->emplace_back(entry->d_name);
        }
    }
}

}  // namespace qlib
