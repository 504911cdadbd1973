#include "sim/config.h"

namespace sim {

void WriteNetworkConfig(const ApplianceConfig &) {}

}  // namespace sim
