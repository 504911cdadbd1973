// Whether the volume path names a file system mounted for writing: staging
// on anything else would fill the root file system or fail after the flash
// was rewritten.
#include <cstring>

#include "qlib/base/raii.h"
#include "qlib/list.h"
#include "updater/facts.h"

bool UPDTVolumeIsMounted(const char *szVolume) {
    if (szVolume == nullptr || szVolume[0] == '\0') {
        return false;
    }
    qlib::MallocPtr<QLIBSZLIST> owner(QLIBCSzListAlloc(1024));
    if (!owner) {
        return false;
    }
    QLIBSZLIST *paths = owner.release();
    const FS_PATH_FILTER filter{szVolume, kFsPathReadWrite};
    const int listed = QUILFSPathEnum(&filter, &paths);
    owner.reset(paths);
    if (listed < 0) {
        return false;
    }
    for (int i = 0; i < paths->nItem; ++i) {
        if (std::strcmp(QLIBCSzListGet(paths, i), szVolume) == 0) {
            return true;
        }
    }
    return false;
}
