// Is a capability of the model switched on?
#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"

// 1 when the key of the model's defaults reads "yes" in any case; 0 for an
// absent key, an unreadable file or any other value.
int QLIBCConfKeyIsYes(const char *szKey) {
    if (szKey == nullptr) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return 0;
    }
    return qlib::KeyValueIs(qlib::settings::GetDefault(szKey), "yes", false) ? 1 : 0;
}
