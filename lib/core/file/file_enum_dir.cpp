#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/list.h"

namespace {

constexpr int kNewListSize = 512;

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool IsDotOrDotDot(const char *name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Whether the entry, symbolic links followed, has a wanted type. Entries
// whose status cannot be read are not wanted.
bool HasWantedType(DIR *dir, const char *name, int flags) {
    struct stat st {};
    if (fstatat(dirfd(dir), name, &st, 0) != 0) {
        return false;
    }
    const bool dirs = (flags & QLIB_LINE_DIRS) != 0;
    const bool files = (flags & QLIB_LINE_FILES) != 0;
    const bool both = !dirs && !files;
    return ((dirs || both) && S_ISDIR(st.st_mode)) || ((files || both) && S_ISREG(st.st_mode));
}

// Pushes the wanted entries' names. Returns 0, or -1 with the error set.
int PushNames(DIR *dir, const char *pattern, QLIBSZLIST **ppList, int flags) {
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        const char *name = entry->d_name;
        if (IsDotOrDotDot(name) || !HasWantedType(dir, name, flags) ||
            (pattern != nullptr && QLIBCFileLineMatch(name, pattern, flags) == 0)) {
            continue;
        }
        if (QLIBCSzListPush(ppList, name) < 0) {
            return -1;
        }
    }
    if (errno != 0) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    return 0;
}

}  // namespace

// Pushes onto *ppList the names of szDir's directories (0x40) and regular
// files (0x80; neither bit: both), matching szPattern when given, in the
// directory's own order. A NULL *ppList gets a new list, which a failure frees
// again. Returns the number of items in the list.
int QLIBCFileEnumDir(const char *szDir, const char *szPattern, QLIBSZLIST **ppList, int flags) {
    if (szDir == nullptr || ppList == nullptr || flags < 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const UniqueDir dir(opendir(platform::Resolve(szDir).c_str()));
    if (dir == nullptr) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const bool own_list = *ppList == nullptr;
    if (own_list && (*ppList = QLIBCSzListAlloc(kNewListSize)) == nullptr) {
        return -1;
    }
    if (PushNames(dir.get(), szPattern, ppList, flags) != 0) {
        if (own_list) {
            QLIBCSzListFree(*ppList);
            *ppList = nullptr;
        }
        return -1;
    }
    return (*ppList)->nItem;
}
