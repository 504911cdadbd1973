// Network-interface requests: link speed, MTU and VLAN parents. On a
// simulated appliance eth0's speed and MTU are the files
// DIR/sys/class/net/<if>/speed and .../mtu.
#pragma once

#include <string>

namespace platform {

// The link speed in Mb/s; false when the interface cannot be asked.
bool LinkSpeed(const std::string &ifname, int *pMbps);

// Sets the interface's MTU in the kernel.
bool SetMtu(const std::string &ifname, int mtu);

// Whether the interface is a VLAN interface, and its parent if so; false when
// the lookup itself fails.
bool VlanParent(const std::string &ifname, bool *pIsVlan, std::string *pParent);

}  // namespace platform
