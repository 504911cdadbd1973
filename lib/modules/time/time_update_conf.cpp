// Edits one line of the time daemon's configuration.
#include "platform/log.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "quil/time.h"

// With szLine: replaces the first line that contains szPattern, or appends
// szLine. Without: deletes the first line that contains szPattern.
int QUILTimeUpdateConf(const char *szPattern, const char *szLine) {
    if (szPattern == nullptr) {
        QLIBCErrSetCode(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const int set = QLIBCFileSetLine(QUIL_NTP_CONF, szPattern, szLine, 0);
    if (set < 0) {
        platform::Log(LOG_ERR, szLine != nullptr ? "%s (%d) Failed to set line in ntp.conf (0x%x)"
                                                 : "%s (%d) Failed to remove line in ntp.conf (0x%x)",
                      "QUILTimeUpdateConf", __LINE__, QLIBCErrGet());
        return -1;
    }
    if (set == 0 && szLine != nullptr && QLIBCFileAddLine(QUIL_NTP_CONF, nullptr, szLine, QLIB_LINE_AFTER) != 1) {
        platform::Log(LOG_ERR, "%s (%d) Failed to add line in ntp.conf (0x%x)", "QUILTimeUpdateConf", __LINE__,
                      QLIBCErrGet());
        return -1;
    }
    return 0;
}
