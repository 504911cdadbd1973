#include <unistd.h>

#include <cstdio>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

int QLIBCErrLogSet(const char *szFile, const char *szLine) {
    if (szFile == nullptr || szLine == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    qlib::UniqueFile fp(std::fopen(platform::Resolve(szFile).c_str(), "a+"));
    if (!fp) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    if (std::fputs(szLine, fp.get()) == EOF || std::fputc('\n', fp.get()) == EOF) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    // The line is written; a failure to push it to the disk is not reported.
    std::fflush(fp.get());
    fsync(fileno(fp.get()));
    return 0;
}
