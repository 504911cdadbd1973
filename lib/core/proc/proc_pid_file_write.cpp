#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"

// Writes this process's pid as "%u\n" into szFile (created or truncated).
// 0, or -1: 0x0D00 for NULL, 0x0900 when it cannot be opened, 0x0B00 when the
// pid could not be written.
int QLIBCProcPidFileWrite(const char *szFile) {
    if (szFile == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::string path = platform::Resolve(szFile);
    qlib::UniqueFile file(std::fopen(path.c_str(), "we"));
    if (!file) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const bool written = std::fprintf(file.get(), "%u\n", static_cast<unsigned>(getpid())) > 0;
    if (!written || std::fclose(file.release()) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
