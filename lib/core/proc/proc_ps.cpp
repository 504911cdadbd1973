#include <string>

#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

using qlib::proc::Contains;

// Counts the processes whose process-list line (pid, then the command line)
// contains szName and stores up to nMax of their pids in aPid; the count may
// exceed nMax. Lines of a grep for that same name are searches, not the
// processes looked for, and are not counted. -1 with 0x0A00 when the process
// table cannot be read.
//
// The process table is read directly, so the name never reaches a shell.
int QLIBCPs(const char *szName, int *aPid, int nMax) {
    if (szName == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const auto lines = qlib::proc::ReadProcessList();
    if (!lines) {
        QLIB_RAISE(QLIB_ERR_READ);
        return -1;
    }
    const std::string name(szName);
    const std::string grep_plain = "grep " + name;
    const std::string grep_quoted = "grep '" + name + "'";
    int found = 0;
    for (const auto &line : *lines) {
        if (!Contains(line.text, name) || Contains(line.text, grep_plain) || Contains(line.text, grep_quoted)) {
            continue;
        }
        if (aPid != nullptr && found < nMax) {
            aPid[found] = static_cast<int>(line.pid);
        }
        ++found;
    }
    return found;
}
