// Shared pieces of the network module: the bonding-mode names and the files
// of an interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quil::network {

struct BondMode {
    int mode;               // QUIL_LINK_AGGR_*
    std::string_view name;  // the kernel's name
    int kernelNumber;       // the kernel's number
};

inline constexpr BondMode kBondModes[] = {
    {1, "802.3ad", 4},
    {2, "balance-alb", 6},
    {3, "active-backup", 1},
};

inline const BondMode *ModeByName(std::string_view name) {
    for (const BondMode &m : kBondModes) {
        if (m.name == name) {
            return &m;
        }
    }
    return nullptr;
}

inline const BondMode *ModeByKernelNumber(int number) {
    for (const BondMode &m : kBondModes) {
        if (m.kernelNumber == number) {
            return &m;
        }
    }
    return nullptr;
}

inline const BondMode *ModeByMode(int mode) {
    for (const BondMode &m : kBondModes) {
        if (m.mode == mode) {
            return &m;
        }
    }
    return nullptr;
}

// An interface name that can stand in a path: not empty, no "/", not "." or "..".
inline bool IsInterfaceName(std::string_view name) {
    return !name.empty() && name.size() < 16 && name.find('/') == std::string_view::npos && name != "." &&
           name != "..";
}

// The kernel's bonding mode file of an interface.
inline std::string KernelModeFile(std::string_view ifname) {
    return "/sys/class/net/" + std::string(ifname) + "/bonding/mode";
}

// The stored settings file of an interface.
inline std::string StoredSettingsFile(std::string_view ifname) {
    return "/etc/sysconfig/network-scripts/ifcfg-" + std::string(ifname);
}

inline constexpr const char *kBondingOptionsKey = "BONDING_OPTS";

// The words of a text separated by blanks.
std::vector<std::string> Words(std::string_view text);

// The first line of a file (an appliance path), without its newline.
std::optional<std::string> FirstLine(const std::string &path);

}  // namespace quil::network
