#include <string_view>

#include "proc/proc_internal.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

using qlib::proc::Contains;

// 1 when a process-list line contains szName and is not a grep (no line
// mentioning "grep" counts), else 0; also 0 when the process table cannot be
// read. The table is read directly, so the name never reaches a shell.
int QLIBCProcIsRunning(const char *szName) {
    if (szName == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    const auto lines = qlib::proc::ReadProcessList();
    if (!lines) {
        QLIB_RAISE(QLIB_ERR_READ);
        return 0;
    }
    for (const auto &line : *lines) {
        if (Contains(line.text, szName) && !Contains(line.text, "grep")) {
            return 1;
        }
    }
    return 0;
}
