#include "sim/config.h"

namespace sim {

void WriteServicesConfig(const ApplianceConfig &) {}

}  // namespace sim
