// Is a capability of the model switched on?
#include <strings.h>

#include <string>

#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"

// 1 when the key of the model's defaults reads "yes" in any case; 0 for an
// absent key, an unreadable file or any other value.
int QLIBCConfKeyIsYes(const char *szKey) {
    if (szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    const std::string path = platform::Resolve(QLIB_INFO_DEFAULTS_FILE);
    char value[5] = {};  // longer values cannot be "yes"
    if (QLIBCFileGetKeyValue(path.c_str(), szKey, value, sizeof(value), 0) <= 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
