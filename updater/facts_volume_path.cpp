#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

#include "qlib/str.h"
#include "updater/common/log.h"
#include "updater/facts.h"

namespace {

struct VolumePrefix {
    std::string_view prefix;
    int kind;
    bool digits_checked;
};

// Tested in this order: "/volume" is a prefix of the others.
constexpr VolumePrefix kVolumePrefixes[] = {
    {"/volumeX", kVolumeX, true},
    {"/volumeUSB", kVolumeUsb, false},
    {"/volumeSATA", kVolumeSata, false},
    {"/volume", kVolumeInternal, true},
};

// Digits followed by the end or "/".
bool IsVolumeNumber(std::string_view rest) {
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
        ++i;
    }
    return i == rest.size() || rest[i] == '/';
}

}  // namespace

int QUILVolumePathParse(const char *szPath, int *pNumber, int *pKind) {
    if (szPath == nullptr || pNumber == nullptr || pKind == nullptr) {
        return -1;
    }
    const std::string_view path(szPath);
    for (const VolumePrefix &volume : kVolumePrefixes) {
        if (!path.starts_with(volume.prefix)) {
            continue;
        }
        const std::string_view rest = path.substr(volume.prefix.size());
        if (volume.digits_checked && !IsVolumeNumber(rest)) {
            break;
        }
        // The number as atoi reads it; one that does not fit is no volume's.
        const std::optional<int> number = qlib::ParseLeadingNumber<int>(rest);
        if (!number) {
            break;
        }
        *pNumber = *number;
        *pKind = volume.kind;
        return 1;
    }
    UPDT_LOG(LOG_DEBUG, "NOT supported volume path: %s", szPath);
    return 0;
}
