// Replaces, adds or deletes the crontab lines of many commands in one
// rewrite of the crontab.
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/base/line_edits.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/crontab.h"

namespace {

// The line edit of a change: what QUILCrontabUpdate() does to the file.
qlib::LineEdit EditOf(const QUILCRONTABCHANGE &change) {
    qlib::LineEdit edit;
    edit.pattern = change.cmd;
    edit.line = change.line;
    if (change.line) {
        edit.kind = qlib::LineEdit::Kind::kSetOrAppend;
    } else {
        edit.kind = change.every ? qlib::LineEdit::Kind::kDropEvery : qlib::LineEdit::Kind::kSet;
    }
    return edit;
}

}  // namespace

int QUILCrontabUpdateMany(const std::vector<QUILCRONTABCHANGE> &changes, int bHup) {
    std::vector<qlib::LineEdit> edits;
    for (const QUILCRONTABCHANGE &change : changes) {
        if (change.cmd.empty()) {
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return -1;
        }
        edits.push_back(EditOf(change));
    }
    if (const int error = qlib::EditLineFile(platform::Resolve(QUIL_CRONTAB), edits); error != 0) {
        platform::Log(LOG_ERR, "%s (%d) Failed to change %zu lines in crontab (0x%x)", QLIB_MODULE, __LINE__,
                      changes.size(), error);
        QLIB_RAISE(error);
        return -1;
    }
    if (bHup == 1) {
        QUILCrondReload();
    }
    return 0;
}
