// The signed list of an update directory: "update.manifest" holds one line
// per regular file of the directory as sha256sum writes it (64 lowercase hex
// digits, two blanks, the name relative to the directory, a newline), sorted
// by name; "update.manifest.sig" is a detached CMS signature (DER) of the
// manifest's bytes, made by `openssl cms -sign -binary -md sha256`, which
// carries the signer's certificate. An appliance checks it against
// "/etc.defaults/update-keyring.pem".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/dev_keys.h"
#include "sim/options.h"

namespace sim {

inline constexpr const char *kManifestName = "update.manifest";
inline constexpr const char *kSignatureName = "update.manifest.sig";

// --sign-key, --sign-cert and --sign-chain after a command's own options.
std::vector<OptionDef> WithSignOptions(std::span<const OptionDef> own);

// The signer that --sign-key and --sign-cert (with --sign-chain) name, its
// files made absolute; nullopt for the development signer. Throws when the
// options do not go together or a file is missing.
std::optional<Signer> SignerFrom(const ParsedArgs &args);

// "simctl sign DIR [--sign-key KEY --sign-cert CERT [--sign-chain FILE]]"
struct SignConfig {
    std::string dir;
    std::optional<Signer> signer;  // nullopt: the development signer
};
std::span<const OptionDef> SignOptions();
SignConfig SignConfigFrom(const ParsedArgs &args);

// (Re)writes the manifest of every regular file of `dir` and its signature,
// each crash-safe. Both are made before either replaces what was there, so a
// signer that fails leaves the directory as it was. Returns summary lines.
std::string SignUpdateDirectory(const std::string &dir, const std::optional<Signer> &signer);

// The "sign" command on an existing update directory; returns the summary.
std::string SignExisting(const SignConfig &config);

}  // namespace sim
