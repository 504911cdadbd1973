// Makes sure a heap block holds at least the needed number of bytes.
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace {

bool BadArguments(void **ppData, const int *pcbAlloc, int cbNeed) {
    return ppData == nullptr || pcbAlloc == nullptr || cbNeed <= 0 || (*ppData != nullptr && *pcbAlloc <= 0);
}

int AllocateZeroed(void **ppData, int *pcbAlloc, int cbNeed) {
    void *block = std::calloc(1, static_cast<size_t>(cbNeed));
    if (block == nullptr) {
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d NULL == *ppData, NULL == malloc(%zd). errno=%d/%m", QLIB_MODULE, __LINE__,
                      static_cast<ssize_t>(cbNeed), err);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    *ppData = block;
    *pcbAlloc = cbNeed;
    return 0;
}

// Grows the block; the added bytes are zeroed like those of a new block.
// When growing fails the old block stays the caller's.
int Grow(void **ppData, int *pcbAlloc, int cbNeed) {
    void *grown = std::realloc(*ppData, static_cast<size_t>(cbNeed));
    if (grown == nullptr) {
        const int err = errno;
        platform::Log(LOG_ERR, "%s:%d NULL != *ppData, cbNeed=[%zd] > *pcbAlloc=[%zd]. errno=%d/%m", QLIB_MODULE,
                      __LINE__, static_cast<ssize_t>(cbNeed), static_cast<ssize_t>(*pcbAlloc), err);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    std::memset(static_cast<char *>(grown) + *pcbAlloc, 0, static_cast<size_t>(cbNeed - *pcbAlloc));
    *ppData = grown;
    *pcbAlloc = cbNeed;
    return 0;
}

}  // namespace

int QLIBCCheckAndRealloc(void **ppData, int *pcbAlloc, int cbNeed) {
    if (BadArguments(ppData, pcbAlloc, cbNeed)) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    if (*ppData == nullptr) {
        return AllocateZeroed(ppData, pcbAlloc, cbNeed);
    }
    if (*pcbAlloc >= cbNeed) {
        return 0;
    }
    return Grow(ppData, pcbAlloc, cbNeed);
}
