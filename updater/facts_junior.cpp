/*
 * Returns 1 for a junior model when the default "unique" setting, longer than six characters,
 * starts with "sdkdebug" or ends with "_junior", or else when the hardware version line ends in
 * "-j"; 0 otherwise.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "updater/facts.h"

namespace {

// The hardware version line ends in "-j" on junior boards.
bool HardwareVersionIsJunior() {
    qlib::UniqueFile fp(std::fopen(platform::Resolve(kHwVersionKernelFile).c_str(), "r"));
    char line[100] = {};
    if (!fp || std::fgets(line, sizeof line, fp.get()) == nullptr) {
        return false;
    }
    std::string_view version(line);
    if (!version.empty()) {
        version.remove_suffix(1);  // its newline
    }
    return version.size() >= 2 && version.ends_with("-j");
}

}  // namespace

int QUILIsJuniorModel() {
    const qlib::KeyRead unique = qlib::settings::GetDefault("unique");
    // A value of six characters or fewer gives 0 without reading the hardware version file.
    if (unique.value().size() <= 6) {
        return 0;
    }
    const std::string_view model(unique.value());
    if (model.starts_with("sdkdebug") || model.ends_with("_junior")) {
        return 1;
    }
    return HardwareVersionIsJunior() ? 1 : 0;
}
