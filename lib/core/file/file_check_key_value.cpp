// Tests a key of a key-value file against an expected value.
#include <strings.h>

#include <string>

#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"

namespace {

constexpr int kValueSize = 512;

}  // namespace

// 1 when the value equals szValue ignoring case, 0 when it differs or cannot
// be read, iDefault when the key is absent.
int QLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szValue, int iDefault) {
    if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    const std::string path = platform::Resolve(szFile);
    char value[kValueSize] = {};
    const int ret = QLIBCFileGetKeyValue(path.c_str(), szKey, value, sizeof(value), 0);
    if (ret == 0) {
        return iDefault;
    }
    if (ret < 0) {
        platform::Log(LOG_DEBUG, "%s:%d QLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", QLIB_MODULE, __LINE__, szKey,
                      QLIBCErrGet(), QLIBCErrGetFile() != nullptr ? QLIBCErrGetFile() : "", QLIBCErrGetLine());
        return 0;
    }
    return strcasecmp(value, szValue) == 0 ? 1 : 0;
}
