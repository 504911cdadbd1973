#include <string_view>

#include "qlib/base/raise.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/proc.h"
#include "qlib/settings.h"
#include "quil/fan.h"

namespace {

constexpr int kSignalInternal = 46;
constexpr int kSignalEbox = 48;

struct FanPlace {
    const char *key;
    int signal;
};

// Where the model's fans are; false when it has none.
bool ModelFans(FanPlace *place) {
    char location[32] = {};
    const int read = QLIBCFileGetKeyValue(QLIB_INFO_DEFAULTS_FILE, "fan_location", location, sizeof location, 0);
    const std::string_view where = read > 0 ? std::string_view(location) : std::string_view("internal");
    if (where == "internal") {
        *place = {QUIL_FAN_KEY_INTERNAL, kSignalInternal};
        return true;
    }
    if (where == "ebox") {
        *place = {QUIL_FAN_KEY_EBOX, kSignalEbox};
        return true;
    }
    return false;
}

const char *ModeText(int iMode) {
    switch (iMode) {
        case 1:
        case 4:
            return "low";
        case 2:
            return "low_stop";
        default:
            return "high";
    }
}

}  // namespace

int QUILFanModeSet(int iMode) {
    FanPlace place{};
    if (!ModelFans(&place)) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    // The signalled daemon reads the key: it is in place before the signal.
    // Without a daemon to signal, a key held back by a write-behind scope
    // lands with the scope's other settings.
    const bool daemonNamed = QLIBCFileExist(QUIL_FAN_SCEMD_PID_FILE) == 1;
    if (qlib::settings::Set(place.key, ModeText(iMode)) != 0 || (daemonNamed && qlib::settings::Flush() != 0)) {
        return -1;
    }
    return QLIBCProcSignalByPidFile(QUIL_FAN_SCEMD_PID_FILE, place.signal) == 0 ? 0 : -1;
}
