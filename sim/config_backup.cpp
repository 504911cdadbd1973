#include "sim/config.h"

namespace sim {

void WriteBackupConfig(const ApplianceConfig &) {}

}  // namespace sim
