// Many line changes of one account file in one rewrite of it.
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/line_edits.h"
#include "qlib/base/raise.h"
#include "quil/account.h"

// Applies every edit in edits to the resolved file in one EditLineFile call; returns 0, or -1
// after logging the file, the edit count and the error code and recording that code.
int QUILAccountFileEdit(const char *szFile, std::vector<qlib::LineEdit> &edits) {
    if (QLIB_BAD_ARG(szFile != nullptr, 0)) {
        return -1;
    }
    // The path is resolved before the edit, while the log names szFile as the caller gave it.
    if (const int error = qlib::EditLineFile(platform::Resolve(szFile), edits); error != 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to change %zu lines of %s (0x%04X)", QLIB_MODULE, __LINE__, edits.size(),
                      szFile, error);
        QLIB_RAISE(error);
        return -1;
    }
    return 0;
}
