#include "sim/config.h"

#include <string>

#include "sim/config_samba.h"
#include "sim/files.h"

namespace sim {

namespace {

// The domain membership goes into the [global] section of the smb.conf
// that the writers above laid down; their shares stay.
void WriteAccountsKeepingShares(const ApplianceConfig &config) {
    const std::string path = config.dir + "/usr/quil/etc/smb.conf";
    const std::string shares = Exists(path) ? ReadFile(path) : std::string();
    WriteAccountsConfig(config);
    if (!shares.empty()) {
        const std::string domain = ReadFile(path);
        WriteFile(path, shares);
        ReplaceSambaGlobal(path, domain);
    }
}

}  // namespace

void BuildOldConfiguration(const ApplianceConfig &config) {
    if (config.configBuild > 0) {
        // The network writer first: its shares carry the old FTP keys that
        // the backup writer's shares of the same names would lack.
        WriteNetworkConfig(config);
        WriteBackupConfig(config);
        WriteServicesConfig(config);
        // Last: it joins the file service laid down above to a domain.
        WriteAccountsKeepingShares(config);
        InstallAppliancePrograms(config);
    }
    if (config.database) {
        BuildDatabase(config);
    }
}

}  // namespace sim
