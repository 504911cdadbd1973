// The block lists and the FTP deny rules of an older release.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "sim/config_network.h"
#include "sim/files.h"

namespace sim {

namespace {

// The build that widened the block-list records for IPv6 addresses.
constexpr int kIPv6BlockListBuild = 1213;
constexpr int kBlockedAddresses = 300;
constexpr int kFailedLogins = 20;
constexpr uint32_t kFirstBlockTime = 1700000000;

// The i-th address of a list: 198.18.x.y (a range for network tests).
std::string Address(int base, int i) {
    return "198.18." + std::to_string(base + i / 250) + "." + std::to_string(1 + i % 250);
}

void Append32(std::string *bytes, uint32_t value) { bytes->append(reinterpret_cast<const char *>(&value), 4); }

std::string Records(int base, int count, bool wide) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        Append32(&bytes, kFirstBlockTime + static_cast<uint32_t>(i) * 3600);
        const std::string address = Address(base, i);
        if (wide) {
            char text[40] = {};
            std::memcpy(text, address.c_str(), address.size());
            bytes.append(text, sizeof text);
        } else {
            in_addr addr {};
            inet_pton(AF_INET, address.c_str(), &addr);
            bytes.append(reinterpret_cast<const char *>(&addr), 4);
        }
    }
    return bytes;
}

}  // namespace

void WriteBlockLists(const ApplianceConfig &config) {
    const bool wide = config.configBuild > kIPv6BlockListBuild;
    WriteFile(config.dir + "/etc/quilIPs.deny", Records(0, kBlockedAddresses, wide), 0666);
    WriteFile(config.dir + "/tmp/login_fail.list", Records(10, kFailedLogins, wide), 0666);
}

}  // namespace sim
