// The configuration files that an older release leaves behind, in the forms
// that the configuration upgrade converts: one writer per family of settings,
// each laying down what a release of the given build holds.
#pragma once

#include "sim/appliance.h"

namespace sim {

// Accounts, groups, privileges, stored secrets and event logs.
void WriteAccountsConfig(const ApplianceConfig &config);
// Backup tasks, scheduled jobs and iSCSI targets.
void WriteBackupConfig(const ApplianceConfig &config);
// Network, time, firewall, blocked addresses and remote access.
void WriteNetworkConfig(const ApplianceConfig &config);
// Databases, media services, web server and PHP, housekeeping.
void WriteServicesConfig(const ApplianceConfig &config);
// The appliance's own programs that the upgrade steps run (the database's
// start script and tools, the indexer, the volume tool, su).
void InstallAppliancePrograms(const ApplianceConfig &config);
// --database: the database cluster and the database programs.
void BuildDatabase(const ApplianceConfig &config);

}  // namespace sim
