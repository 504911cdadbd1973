// The default gateway of the kernel routing table.
#include <arpa/inet.h>
#include <net/route.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/raise.h"
#include "platform/path.h"
#include "quil/network.h"

namespace {

// One line of "/proc/net/route": the interface, then destination, gateway,
// flags, reference count, use, metric and mask, the addresses as the kernel's
// hexadecimal dump of the network-order word.
struct Route {
    unsigned long destination = 0;
    unsigned long gateway = 0;
    unsigned long flags = 0;
    unsigned long mask = 0;
};

bool ParseRoute(const std::string &line, Route *route) {
    std::istringstream in(line);
    std::string ifname, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(in >> ifname >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
        return false;
    }
    char *end = nullptr;
    route->destination = std::strtoul(destination.c_str(), &end, 16);
    route->gateway = std::strtoul(gateway.c_str(), &end, 16);
    route->flags = std::strtoul(flags.c_str(), &end, 16);
    route->mask = std::strtoul(mask.c_str(), &end, 16);
    return true;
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
        address.s_addr = static_cast<in_addr_t>(route.gateway);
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
