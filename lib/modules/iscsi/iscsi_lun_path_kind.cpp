// The kind of a LUN's backing store path, decided on the text alone: a file
// below a volume, a device, some other place, or a path that claims a volume
// or a device and leaves it through "..", "." or empty components.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "quil/iscsi.h"

namespace {

constexpr std::string_view kDevicePrefix = "/dev";
constexpr std::string_view kVolumePrefix = "/volume";

// No component of the absolute path is empty, "." or "..", so that the path
// names what its text says without lexical normalisation.
bool HasPlainComponents(std::string_view path) {
    if (!path.starts_with('/')) {
        return false;
    }
    path.remove_prefix(1);
    for (;;) {
        const size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component.empty() || component == "." || component == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        path.remove_prefix(slash + 1);
    }
}

// "/volume" and a name of letters or digits (volume1, volumeUSB1), then at
// least one component below it.
bool IsBelowVolume(std::string_view path) {
    const std::string_view rest = path.substr(kVolumePrefix.size());
    const size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == rest.size()) {
        return false;
    }
    const std::string_view name = rest.substr(0, slash);
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

int QUILIscsiLunPathKind(const char *szRootPath) {
    const std::string_view path = szRootPath != nullptr ? szRootPath : "";
    if (path.empty()) {
        return QUIL_ISCSI_LUN_DEVICE;
    }
    if (path.starts_with(kDevicePrefix)) {
        return HasPlainComponents(path) ? QUIL_ISCSI_LUN_DEVICE : QUIL_ISCSI_LUN_BAD_PATH;
    }
    if (path.starts_with(kVolumePrefix)) {
        return IsBelowVolume(path) && HasPlainComponents(path) ? QUIL_ISCSI_LUN_FILE : QUIL_ISCSI_LUN_BAD_PATH;
    }
    return QUIL_ISCSI_LUN_UNKNOWN;
}
