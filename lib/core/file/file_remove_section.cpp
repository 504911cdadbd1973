// Removes a section, header and body.
#include "qlib/file.h"

// Returns 1 when removed, 0 with QLIB_ERR_NOT_FOUND when the section is
// absent, -1 on failure.
int QLIBCFileRemoveSection(const char *szFile, const char *szSection) {
    return QLIBCFileModifySection(szFile, szSection, nullptr, nullptr, 0, nullptr);
}
