// Reads a key of the model's defaults, which nothing rewrites at run time.
#include <string>

#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

namespace qlib::settings {

KeyRead GetDefault(const std::string &key) { return ReadKeyValue(QLIB_INFO_DEFAULTS_FILE, key); }

}  // namespace qlib::settings
