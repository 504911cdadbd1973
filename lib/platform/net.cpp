/*
 * Each request goes one of two ways. Under a simulated root (Root() not empty), link speed and MTU
 * are plain integers in per-interface files beneath it. Otherwise they go to the kernel as ioctls
 * on a throwaway datagram socket, with an ifreq naming the interface. VLAN lookup parses the
 * kernel's VLAN config file through Resolve, so a simulated copy is read under a root.
 */
#include "platform/net.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/path.h"

namespace platform {

namespace {

std::string SimulatedFile(const std::string &ifname, const char *name) {
    return Root() + "/sys/class/net/" + ifname + "/" + name;
}

// False when the file cannot be opened or does not begin with an integer.
bool ReadInt(const std::string &path, int *pValue) {
    std::ifstream in(path);
    return static_cast<bool>(in >> *pValue);
}

bool WriteInt(const std::string &path, int value) {
    // Truncates, and flushes before the check, so a failed write shows in the stream state.
    std::ofstream out(path, std::ios::trunc);
    out << value << "\n";
    out.flush();
    return static_cast<bool>(out);
}

// Runs one interface request on a datagram socket.
bool InterfaceRequest(unsigned long request, ifreq *pReq) {
    // A fresh socket for each request, closed whether or not the ioctl succeeded.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ioctl(fd, request, pReq) == 0;
    close(fd);
    return ok;
}

ifreq RequestFor(const std::string &ifname) {
    ifreq req {};
    // Copies the name cut to fit the field and always NUL-terminated.
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", ifname.c_str());
    return req;
}

}  // namespace

bool LinkSpeed(const std::string &ifname, int *pMbps) {
    if (!Root().empty()) {
        return ReadInt(SimulatedFile(ifname, "speed"), pMbps);
    }
    // ETHTOOL_GSET fills cmd; ethtool_cmd_speed joins its low and high speed halves into Mb/s.
    ethtool_cmd cmd {};
    cmd.cmd = ETHTOOL_GSET;
    ifreq req = RequestFor(ifname);
    req.ifr_data = reinterpret_cast<char *>(&cmd);
    if (!InterfaceRequest(SIOCETHTOOL, &req)) {
        return false;
    }
    *pMbps = static_cast<int>(ethtool_cmd_speed(&cmd));
    return true;
}

bool SetMtu(const std::string &ifname, int mtu) {
    if (!Root().empty()) {
        return WriteInt(SimulatedFile(ifname, "mtu"), mtu);
    }
    ifreq req = RequestFor(ifname);
    req.ifr_mtu = mtu;
    return InterfaceRequest(SIOCSIFMTU, &req);
}

bool VlanParent(const std::string &ifname, bool *pIsVlan, std::string *pParent) {
    // Names that could not fit an ifreq are refused before any output is touched.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        return false;
    }
    *pIsVlan = false;
    // "<vlan if> | <vid> | <parent>" lines after two header lines.
    std::ifstream config(Resolve("/proc/net/vlan/config"));
    std::string line;
    while (std::getline(config, line)) {
        std::istringstream fields(line);
        std::string name, bar1, vid, bar2, parent;
        // A line counts only with five fields whose second and fourth are "|" and whose first is
        // the interface, which passes over the header lines.
        if (fields >> name >> bar1 >> vid >> bar2 >> parent && name == ifname && bar1 == "|" && bar2 == "|") {
            *pIsVlan = true;
            *pParent = parent;
            return true;
        }
    }
    // No matching line: not a VLAN, and *pParent is left as it was.
    return true;
}

}  // namespace platform
