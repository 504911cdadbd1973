#include "sim/config.h"

#include <string>

#include "sim/config_samba.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

// What the boot places in "/.old_patch_info" before the upgrade: the settings
// and the facts of the system that ran before, here the same hardware.
void WriteOldSystemInfo(const ApplianceConfig &config) {
    const std::string dir = config.dir + "/.old_patch_info";
    WriteKeys(dir + "/quilinfo.conf", {{"unique", config.unique}});
    WriteFile(dir + "/.system_info/endian", "little\n");
    WriteFile(dir + "/.system_info/pgsql_alignment", ReadFile(config.dir + "/sim/pgsql_alignment"));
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
        WriteAccountsConfig(config);
        InstallAppliancePrograms(config);
        WriteOldSystemInfo(config);
    }
    if (config.database) {
        BuildDatabase(config);
    }
}

}  // namespace sim
