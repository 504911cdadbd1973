// Replaces, adds or deletes the crontab line of one command.
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/crontab.h"

namespace {

// Is there a line holding szCmd? 1, 0, or -1 on error. Lines are as long as
// the job lines this module writes.
int HasLine(const char *szCmd) {
    // The buffer is QUIL_SCHED_CMD_LEN, the same limit FormatLine keeps job lines under.
    char line[QUIL_SCHED_CMD_LEN];
    const int found = QLIBCFileGetLine(QUIL_CRONTAB, szCmd, line, sizeof line, 0);
    if (found < 0) {
        platform::Log(LOG_ERR, "%s (%d) Failed to get line in crontab (0x%x)", QLIB_MODULE, __LINE__, QLIBCErrGet());
        return -1;
    }
    return found > 0 ? 1 : 0;
}

int SetOrAdd(const char *szCmd, const char *szLine) {
    // A missing crontab counts as holding no line, so the add path is taken.
    const int found = QLIBCFileExist(QUIL_CRONTAB) == 1 ? HasLine(szCmd) : 0;
    if (found < 0) {
        return -1;
    }
    if (found == 1) {
        // Replaces the line that holds szCmd; any result other than 1 fails.
        if (QLIBCFileSetLine(QUIL_CRONTAB, szCmd, szLine, 0) != 1) {
            platform::Log(LOG_ERR, "%s (%d) Failed to set line in crontab (0x%x)", QLIB_MODULE, __LINE__,
                          QLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (QLIBCFileAddLine(QUIL_CRONTAB, nullptr, szLine, QLIB_LINE_AFTER) != 1) {
        platform::Log(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", QLIB_MODULE, __LINE__, QLIBCErrGet());
        return -1;
    }
    return 0;
}

// With no crontab there is nothing to delete, and that counts as success.
int Remove(const char *szCmd) {
    if (QLIBCFileExist(QUIL_CRONTAB) != 1) {
        return 0;
    }
    // A null line deletes the match. Only a negative result fails, so a command with no line is
    // not an error.
    if (QLIBCFileSetLine(QUIL_CRONTAB, szCmd, nullptr, 0) < 0) {
        platform::Log(LOG_ERR, "%s (%d) Failed to remove line in crontab (0x%x)", QLIB_MODULE, __LINE__,
                      QLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

// A null szLine removes the command's line; any other value replaces it or appends it. crond is
// reloaded only when bHup is exactly 1 and the edit worked. The reload's result never changes the
// return value.
int QUILCrontabUpdate(const char *szCmd, const char *szLine, int bHup) {
    if (szCmd == nullptr || *szCmd == '\0') {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int result = szLine != nullptr ? SetOrAdd(szCmd, szLine) : Remove(szCmd);
    if (result == 0 && bHup == 1) {
        QUILCrondReload();
    }
    return result;
}
