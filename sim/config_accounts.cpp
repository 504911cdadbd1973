#include "sim/config.h"

namespace sim {

void WriteAccountsConfig(const ApplianceConfig &) {}

}  // namespace sim
