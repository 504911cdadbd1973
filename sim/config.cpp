#include "sim/config.h"

namespace sim {

void BuildOldConfiguration(const ApplianceConfig &config) {
    if (config.configBuild > 0) {
        WriteBackupConfig(config);
        WriteNetworkConfig(config);
        WriteServicesConfig(config);
        // Last: it joins the file service laid down above to a domain.
        WriteAccountsConfig(config);
    }
    if (config.database) {
        BuildDatabase(config);
    }
}

}  // namespace sim
