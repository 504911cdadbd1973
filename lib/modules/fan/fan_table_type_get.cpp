/*
 * Picks the fan table type, 0 to 4, from the defaults file. It returns 0 when the dual-mode key
 * cannot be read and the file is absent, 1 when the lookup returns zero, and 2 when the key's
 * value is "no". Otherwise it returns 3 or 4, chosen by the platform named in the "unique" key.
 */
#include <string>
#include <string_view>

#include "qlib/conf.h"
#include "qlib/file.h"
#include "quil/fan.h"

namespace {

// Platforms whose fan tables have the two-level layout (type 3).
constexpr std::string_view kTypeThreePlatforms[] = {"88f5281", "88f6180", "88f6281"};

// The platform part of "quil_<platform>_<model>".
std::string_view Platform(std::string_view unique) {
    // With no underscore the result is empty, which matches no listed platform, so the caller
    // returns 4.
    const size_t first = unique.find('_');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = unique.substr(first + 1);
    // Example: "quil_88f6281_ts" gives rest "88f6281_ts", which is cut at its underscore to
    // "88f6281"; with no second underscore the whole rest is kept.
    return rest.substr(0, rest.find('_'));
}

}  // namespace

int QUILFanTableTypeGet(void) {
    char value[64] = {};
    const int dual = QLIBCFileGetKeyValue(QLIB_INFO_DEFAULTS_FILE, "support_fan_adjust_dual_mode", value,
                                          sizeof value, 0);
    // A failed lookup on a file that does exist does not return 0; it falls through to the
    // platform check.
    if (dual < 0 && !QLIBCFileExist(QLIB_INFO_DEFAULTS_FILE)) {
        return 0;
    }
    if (dual == 0) {
        return 1;
    }
    if (dual > 0 && std::string_view(value) == "no") {
        return 2;
    }
    char unique[128] = {};
    if (QLIBCFileGetKeyValue(QLIB_INFO_DEFAULTS_FILE, "unique", unique, sizeof unique, 0) <= 0) {
        return 4;
    }
    const std::string_view platform = Platform(unique);
    for (const std::string_view known : kTypeThreePlatforms) {
        if (platform == known) {
            return 3;
        }
    }
    return 4;
}
