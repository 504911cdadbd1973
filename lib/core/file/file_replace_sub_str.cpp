#include "platform/path.h"
#include "qlib/base/line_edits.h"
#include "qlib/base/raise.h"
#include "qlib/error.h"
#include "qlib/file.h"

// Replaces every occurrence of szOld by szNew in every line. Returns how many.
int QLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew) {
    if (szFile == nullptr || szOld == nullptr || szOld[0] == '\0' || szNew == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int replaced = qlib::ReplaceInLineFile(platform::Resolve(szFile), {{szOld, szNew}});
    if (replaced <= 0) {
        QLIB_RAISE(QLIBCErrGet());  // the record names this operation
    }
    return replaced;
}
