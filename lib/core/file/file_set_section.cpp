// Replaces the content of a section, optionally renaming it.
#include "qlib/base/raise.h"
#include "qlib/file.h"

// Returns 1 when replaced, 0 with QLIB_ERR_NOT_FOUND when the section is
// absent, -1 on failure.
int QLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewSection, QLIBSZHASH *pHash,
                        const char *szFormat) {
    if (pHash == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return QLIBCFileModifySection(szFile, szSection, szNewSection, pHash, 1, szFormat);
}
