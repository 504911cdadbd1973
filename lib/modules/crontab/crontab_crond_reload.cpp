// Makes the cron daemon reread its table.
#include <signal.h>
#include <sys/stat.h>

#include "platform/path.h"
#include "qlib/base/held_files.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"
#include "quil/crontab.h"

// The pid file is read here and the signal sent with kill(2): a pid of 0 or
// -1, or no number at all, would signal the caller's own process group or
// every process, so only a number above 1 is signalled.
int QUILCrondReload(void) {
    struct stat st {};
    if (stat(platform::Resolve(QUIL_CROND_PID_FILE).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    // A crontab whose rewrite is held back (qlib/base/held_files.h) is put
    // in place first: the daemon rereads the file on the disk.
    qlib::held::Flush(platform::Resolve(QUIL_CRONTAB));
    const int pid = QLIBCProcPidFileRead(QUIL_CROND_PID_FILE);
    if (pid <= 1 || kill(pid, SIGHUP) != 0) {
        platform::Log(LOG_ERR, "%s (%d) Failed to hup crond", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_SIGNAL);
        return -1;
    }
    platform::Log(LOG_DEBUG, "%s (%d) crond reload: SIGHUP to %d", QLIB_MODULE, __LINE__, pid);
    return 0;
}
