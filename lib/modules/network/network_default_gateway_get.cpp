// The default gateway of the kernel routing table.
#include <arpa/inet.h>
#include <net/route.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/path.h"
#include "qlib/base/raise.h"
#include "qlib/str.h"
#include "quil/network.h"

namespace {

// One line of "/proc/net/route": the interface, then destination, gateway,
// flags, reference count, use, metric and mask, the addresses as the kernel's
// hexadecimal dump of the network-order word.
struct Route {
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t flags = 0;
    uint32_t mask = 0;
};

// A field of the table: a 32-bit word in hexadecimal digits, nothing else.
bool HexWord(const std::string &field, uint32_t *word) {
    const std::optional<uint32_t> value = qlib::ParseNumber<uint32_t>(field, 0, UINT32_MAX, 16);
    if (value) {
        *word = *value;
    }
    return value.has_value();
}

bool ParseRoute(const std::string &line, Route *route) {
    std::istringstream in(line);
    std::string ifname, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(in >> ifname >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
        return false;
    }
    // A line with a field that is no such word is no route.
    return HexWord(destination, &route->destination) && HexWord(gateway, &route->gateway) &&
           HexWord(flags, &route->flags) && HexWord(mask, &route->mask);
}

bool IsDefaultRoute(const Route &route) {
    return route.destination == 0 && route.mask == 0 && (route.flags & RTF_UP) != 0 &&
           (route.flags & RTF_GATEWAY) != 0;
}

}  // namespace

int QUILNetDefaultGatewayGet(char *szGateway, int cbGateway) {
    if (QLIB_BAD_ARG(szGateway != nullptr, 0) || QLIB_BAD_ARG(cbGateway > 0, cbGateway)) {
        return -1;
    }
    std::ifstream in(platform::Resolve(QUIL_ROUTE_TABLE));
    if (!in) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        Route route;
        if (!ParseRoute(line, &route) || !IsDefaultRoute(route)) {
            continue;
        }
        // The kernel prints the network-order word as a native number, so
        // the native word is the address as it lies in memory.
        in_addr address {};
        address.s_addr = route.gateway;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        if (std::strlen(text) >= static_cast<size_t>(cbGateway)) {
            QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::strcpy(szGateway, text);
        return 0;
    }
    QLIB_RAISE(QLIB_ERR_NOT_FOUND);
    return -1;
}
