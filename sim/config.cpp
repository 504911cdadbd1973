#include "sim/config.h"

#include "sim/config_samba.h"

namespace sim {

void BuildOldConfiguration(const ApplianceConfig &config) {
    if (config.configBuild > 0) {
        // The network writer first: its shares carry the old FTP keys that
        // the backup writer's shares of the same names would lack.
        WriteNetworkConfig(config);
        WriteBackupConfig(config);
        WriteServicesConfig(config);
        // Last: it joins the file service laid down above to a domain.
        WriteAccountsConfig(config);
        InstallAppliancePrograms(config);
    }
    if (config.database) {
        BuildDatabase(config);
    }
}

}  // namespace sim
