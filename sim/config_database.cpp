#include "sim/config.h"

namespace sim {

void BuildDatabase(const ApplianceConfig &) {}

}  // namespace sim
