// Stores and applies the link aggregation of a bonded interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "network/network_internal.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/network.h"

namespace {

using namespace quil::network;

// The stored options with their "mode=" word replaced (or added first).
std::string OptionsWithMode(std::string_view ifname, const BondMode &mode) {
    char options[256] = {};
    std::string result = "mode=" + std::to_string(mode.kernelNumber);
    if (QLIBCFileGetKeyValue(StoredSettingsFile(ifname).c_str(), kBondingOptionsKey, options, sizeof options, 0) > 0) {
        for (const std::string &word : Words(options)) {
            if (!word.starts_with("mode=")) {
                result += " " + word;
            }
        }
    }
    return result;
}

// Writes the kernel's mode name into the interface's bonding mode file, when
// the interface exists. Returns 0 or an error code.
int ApplyToKernel(std::string_view ifname, const BondMode &mode) {
    const std::string path = platform::Resolve(KernelModeFile(ifname));
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : QLIB_ERR_STAT;
    }
    const qlib::UniqueFd fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd) {
        return QLIB_ERR_OPEN;
    }
    const std::string text = std::string(mode.name) + "\n";
    return write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : QLIB_ERR_WRITE;
}

}  // namespace

int QUILNetLinkAggrSet(const char *szIf, int iMode) {
    const BondMode *mode = ModeByMode(iMode);
    if (QLIB_BAD_ARG(szIf != nullptr && IsInterfaceName(szIf), 0) || QLIB_BAD_ARG(mode != nullptr, iMode)) {
        return -1;
    }
    const std::string options = OptionsWithMode(szIf, *mode);
    if (QLIBCFileSetKeyValue(StoredSettingsFile(szIf).c_str(), kBondingOptionsKey, options.c_str(), "%s=\"%s\"\n") !=
        1) {
        return -1;
    }
    if (const int code = ApplyToKernel(szIf, *mode); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}
