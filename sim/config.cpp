#include "sim/config.h"

namespace sim {

void BuildOldConfiguration(const ApplianceConfig &config) {
    if (config.configBuild > 0) {
        WriteAccountsConfig(config);
        WriteBackupConfig(config);
        WriteNetworkConfig(config);
        WriteServicesConfig(config);
    }
    if (config.database) {
        BuildDatabase(config);
    }
}

}  // namespace sim
