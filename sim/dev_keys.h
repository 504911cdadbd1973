// The development CA of the simulated appliance: a CA key and certificate and
// a signer key and certificate issued by it, made with the openssl command
// line on first need and kept beside the simctl binary ("<dir of
// simctl>/dev-keys/", or the directory that SIMCTL_DEV_KEYS names). Appliances
// trust its certificate, packages are signed by its signer. It is never
// checked in and is no release key: anyone holding the build tree can sign
// with it.
#pragma once

#include <string>

namespace sim {

// Who signs an update directory: a private key, its certificate and,
// optionally, a file of further certificates that travel with the signature.
struct Signer {
    std::string key;
    std::string cert;
    std::string chain;  // "" for none
};

struct DevKeys {
    std::string dir;
    std::string caCert;  // what appliances trust
    Signer signer;       // what packages are signed with
};

// The environment variable that moves the directory away from simctl's.
inline constexpr const char *kDevKeysEnv = "SIMCTL_DEV_KEYS";

// The directory of the development CA (it may not exist yet).
std::string DevKeysDir();

// The development CA, made now when its directory is missing or empty. Two
// simctl processes that start at once make one: each builds its own in a
// temporary directory beside it and renames that into place, and the loser
// takes the winner's. Throws when the directory holds something else.
DevKeys EnsureDevKeys();

}  // namespace sim
