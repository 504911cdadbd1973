#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {
// Advanced by every call, successful or not.
int gTmpNameCounter = 0;
}  // namespace

// Writes szPrefix followed by "<pid>-<counter>" into szBuf.
int QLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf) {
    const int number = gTmpNameCounter++;
    if (szPrefix == nullptr || szBuf == nullptr || cbBuf <= 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::memset(szBuf, 0, static_cast<size_t>(cbBuf));
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), "%d-%d", static_cast<int>(getpid()), number);
    const size_t needed = std::strlen(szPrefix) + std::strlen(suffix) + 1;
    if (needed > static_cast<size_t>(cbBuf)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    // Both parts fit: checked above.
    const size_t prefixLen = std::strlen(szPrefix);
    std::memcpy(szBuf, szPrefix, prefixLen);
    std::memcpy(szBuf + prefixLen, suffix, std::strlen(suffix) + 1);
    return 0;
}
