// Reads the link aggregation of a bonded interface.
#include <cstdlib>
#include <string>

#include "network/network_internal.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/network.h"

namespace {

using namespace quil::network;

// The mode the kernel reports ("balance-alb 6", or the name alone).
std::optional<int> KernelMode(std::string_view ifname) {
    const std::optional<std::string> line = FirstLine(KernelModeFile(ifname));
    if (!line) {
        return std::nullopt;
    }
    const std::vector<std::string> words = Words(*line);
    if (words.empty()) {
        return std::nullopt;
    }
    const BondMode *mode = ModeByName(words.front());
    return mode != nullptr ? mode->mode : QUIL_LINK_AGGR_NONE;
}

// The mode of the stored setting ("mode=6 ..."), when there is one.
std::optional<int> StoredMode(std::string_view ifname) {
    char options[256] = {};
    if (QLIBCFileGetKeyValue(StoredSettingsFile(ifname).c_str(), kBondingOptionsKey, options, sizeof options, 0) <= 0) {
        return std::nullopt;
    }
    for (const std::string &word : Words(options)) {
        if (word.starts_with("mode=")) {
            const std::string value = word.substr(5);
            const BondMode *mode = ModeByName(value);
            if (mode == nullptr) {
                // A kernel mode number; a number beyond an int names no mode.
                mode = ModeByKernelNumber(qlib::ParseLeadingNumber<int>(value).value_or(-1));
            }
            return mode != nullptr ? mode->mode : QUIL_LINK_AGGR_NONE;
        }
    }
    return std::nullopt;
}

}  // namespace

// The kernel's answer when the interface is up, else the stored setting.
int QUILNetLinkAggrGet(const char *szIf, int *pMode) {
    if (QLIB_BAD_ARG(szIf != nullptr && IsInterfaceName(szIf), 0) || QLIB_BAD_ARG(pMode != nullptr, 0)) {
        return -1;
    }
    std::optional<int> mode = KernelMode(szIf);
    if (!mode) {
        mode = StoredMode(szIf);
    }
    if (!mode) {
        QLIB_RAISE(QLIB_ERR_NOT_FOUND);
        return -1;
    }
    *pMode = *mode;
    return 0;
}
