/*
 * Sums the byte sizes of a path and of everything below it, never following a symbolic link. Each
 * non-directory with several names is counted once. QUILFSTreeSizeGet resolves the path, walks it
 * with AddSizes, and stores the total only when every entry could be examined and every directory
 * opened.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "quil/fs.h"

namespace {

using Inode = std::pair<dev_t, ino_t>;

// Adds the sizes below `path` (a real path). False when a part cannot be read.
bool AddSizes(const std::string &path, std::set<Inode> *seen, uint64_t *total) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    // Only files with more than one link go into the set, and later names of the same inode add
    // nothing. Example: a 10-byte file with two names adds 10, not 20.
    if (st.st_nlink > 1 && !S_ISDIR(st.st_mode) && !seen->insert({st.st_dev, st.st_ino}).second) {
        return true;
    }
    *total += static_cast<uint64_t>(st.st_size);
    // A directory adds its own st_size before its entries. A link adds its own size, since lstat
    // does not follow it.
    if (!S_ISDIR(st.st_mode)) {
        return true;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(path.c_str()), closedir);
    if (!dir) {
        return false;
    }
    while (const dirent *entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && !AddSizes(path + "/" + entry->d_name, seen, total)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int QUILFSTreeSizeGet(const char *szPath, uint64_t *pcbSize) {
    if (QLIB_BAD_ARG(szPath != nullptr && pcbSize != nullptr, 0)) {
        return -1;
    }
    std::set<Inode> seen;
    uint64_t total = 0;
    if (!AddSizes(platform::Resolve(szPath), &seen, &total)) {
        QLIB_RAISE(QLIB_ERR_STAT);
        return -1;
    }
    *pcbSize = total;
    return 0;
}
