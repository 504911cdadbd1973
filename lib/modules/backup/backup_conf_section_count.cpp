// Counts the tasks (section headers) of a backup task file.
#include "file/file_kv_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/backup.h"

int QUILBackupConfSectionCount(const char *szFile) {
    if (szFile == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::kv::ListBlock sections(QLIBCSzListAlloc(1024));
    if (!sections) {
        return -1;
    }
    return QLIBCFileEnumSection(szFile, sections.address());
}
