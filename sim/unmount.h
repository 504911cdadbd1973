// Undoing the mounts inside an appliance directory: the tmpfs volumes the
// builder mounted, or a boot partition that a run left mounted.
#pragma once

#include <string>

namespace sim {

// Unmounts (lazily) every mount point at or below `dir`, deepest first;
// returns a line per mount point.
std::string UnmountAll(const std::string &dir);

}  // namespace sim
