// The appliance's update keyring: the certificates that an update package's
// signature must lead to. A simulated appliance trusts the development CA, so
// that the packages simctl signs by default are accepted.
#include "sim/appliance.h"
#include "sim/dev_keys.h"
#include "sim/files.h"

namespace sim {

std::string InstallKeyring(const ApplianceConfig &config) {
    const DevKeys keys = EnsureDevKeys();
    CopyFile(keys.caCert, config.dir + kUpdateKeyring, 0644);
    return "  keyring: " + std::string(kUpdateKeyring) + " trusts the development CA of " + keys.dir + "\n";
}

}  // namespace sim
