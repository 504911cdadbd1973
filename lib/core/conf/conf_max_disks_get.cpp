// The number of disk bays of the model.
#include <cstdlib>
#include <string>

#include "platform/log.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/str.h"

// The "maxdisks" value of the model's defaults, or 0 when it cannot be read.
int QLIBCConfMaxDisksGet(void) {
    constexpr const char *kKey = "maxdisks";
    const std::string path = platform::Resolve(QLIB_INFO_DEFAULTS_FILE);
    char value[64] = {};
    if (QLIBCFileGetKeyValue(path.c_str(), kKey, value, sizeof(value), 0) <= 0) {
        platform::Log(LOG_ERR, "%s:%d Failed to QLIBCFileGetKeyValue(%s,%s)", QLIB_MODULE, __LINE__,
                      QLIB_INFO_DEFAULTS_FILE, kKey);
        return 0;
    }
    // Read as atoi reads it; a number beyond an int counts as unreadable.
    return qlib::ParseLeadingNumber<int>(value).value_or(0);
}
