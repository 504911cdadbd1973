/*
 * Copies the fixed table of core system file names, each in a kSystemPatchNameSize-byte slot, into
 * the caller's buffer and sets the count to kSystemPatchFileCount; a smaller buffer gets only its
 * first cbBuf bytes.
 */
#include <algorithm>
#include <cstring>

#include "updater/common/log.h"
#include "updater/facts.h"

namespace {

// The core system files copied for a later system migration.
constexpr char kSystemPatchFiles[kSystemPatchFileCount][kSystemPatchNameSize] = {
    "zImage", "rd.bin", "updater", "VERSION"};

}  // namespace

int QUILSystemPatchFileGet(char *pBuf, int cbBuf, int *pCount) {
    if (pBuf == nullptr || cbBuf == 0 || pCount == nullptr) {
        UPDT_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    const size_t cb = std::min(static_cast<size_t>(cbBuf), sizeof kSystemPatchFiles);
    std::memcpy(pBuf, kSystemPatchFiles, cb);
    *pCount = kSystemPatchFileCount;
    return 0;
}
