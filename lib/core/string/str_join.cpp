// Joins the non-NULL entries of an array with a separator into a buffer that
// is allocated or grown as needed.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

#include "qlib/base/raise.h"
#include "qlib/str.h"

namespace {

bool BadParameters(const char **apsz, int n, const char *szSep, char **ppBuf, int *pcbBuf) {
    return apsz == nullptr || n < 1 || szSep == nullptr || ppBuf == nullptr || pcbBuf == nullptr ||
           (*ppBuf != nullptr && *pcbBuf < 1);
}

// Every present entry is counted with one separator after it, plus the
// terminator; the separator after the last entry is not written.
size_t NeededSize(std::span<const char *const> entries, size_t cchSep) {
    size_t cb = 1;
    for (const char *entry : entries) {
        if (entry != nullptr) {
            cb += std::strlen(entry) + cchSep;
        }
    }
    return cb;
}

bool AnyPresent(std::span<const char *const> entries) {
    for (const char *entry : entries) {
        if (entry != nullptr) {
            return true;
        }
    }
    return false;
}

// Makes *ppBuf hold at least cbNeed bytes; the old buffer stays the
// caller's when growing fails.
bool ReserveBuffer(char **ppBuf, int *pcbBuf, size_t cbNeed) {
    if (*ppBuf != nullptr && static_cast<size_t>(*pcbBuf) >= cbNeed) {
        return true;
    }
    if (cbNeed > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    void *grown = std::realloc(*ppBuf, cbNeed);
    if (grown == nullptr) {
        return false;
    }
    *ppBuf = static_cast<char *>(grown);
    *pcbBuf = static_cast<int>(cbNeed);
    return true;
}

void WriteJoined(std::span<const char *const> entries, const char *szSep, char *buf) {
    const size_t cchSep = std::strlen(szSep);
    char *out = buf;
    bool first = true;
    for (const char *entry : entries) {
        if (entry == nullptr) {
            continue;
        }
        if (!first) {
            std::memcpy(out, szSep, cchSep);
            out += cchSep;
        }
        const size_t cch = std::strlen(entry);
        std::memcpy(out, entry, cch);
        out += cch;
        first = false;
    }
    *out = '\0';
}

}  // namespace

int QLIBStrJoin(const char **apsz, int n, const char *szSep, char **ppBuf, int *pcbBuf) {
    if (BadParameters(apsz, n, szSep, ppBuf, pcbBuf)) {
        platform::Log(LOG_ERR, "%s:%d Bad parameters!!", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const std::span<const char *const> entries(apsz, static_cast<size_t>(n));
    if (!AnyPresent(entries)) {
        platform::Log(LOG_ERR, "%s:%d The input array is empty!!", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    const size_t cbNeed = NeededSize(entries, std::strlen(szSep));
    if (!ReserveBuffer(ppBuf, pcbBuf, cbNeed)) {
        platform::Log(LOG_ERR, "%s:%d Out of memory!!", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_NO_MEMORY);
        return -1;
    }
    std::memset(*ppBuf, 0, static_cast<size_t>(*pcbBuf));
    WriteJoined(entries, szSep, *ppBuf);
    return 0;
}
