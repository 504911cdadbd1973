// Pieces of the network family's old configuration (config_network_*.cpp).
#pragma once

#include "sim/appliance.h"

namespace sim {

// The release's zone directory: zone files from the host's tzdata under
// their appliance names, and the zone list built from their own TZ strings.
void WriteZoneData(const ApplianceConfig &config);

// The block lists: 8-byte records before the IPv6 release, 44-byte ones after.
void WriteBlockLists(const ApplianceConfig &config);

// The appliance's own programs of this family: the NTP start script stand-in.
void WriteNetworkPrograms(const ApplianceConfig &config);

}  // namespace sim
