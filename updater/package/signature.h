// The signature of an update: "update.manifest.sig", a detached CMS signed-
// data structure in DER over the exact bytes of "update.manifest", as
//
//   openssl cms -sign -binary -md sha256 -outform DER -in update.manifest
//       -signer CERT -inkey KEY [-certfile CHAIN] -out update.manifest.sig
//
// makes it. The signer's certificate travels in the signature, and so may
// intermediate CAs; a signer is trusted when its certificate chains to a
// certificate of the keyring, a PEM file of CA certificates on the appliance.
// Only keyring certificates are trust anchors (a keyring may hold an
// intermediate CA to trust only what that CA certified); the certificates of
// the signature are untrusted intermediates. Validity times are not checked,
// since the appliance clock may be unset (a key is withdrawn by shipping a
// keyring without its CA), and no purpose is required of the certificates,
// so plain CA and leaf certificates made with the openssl command line work.
// Intermediates must still be CA certificates.
#pragma once

#include <string>
#include <string_view>

namespace package {

inline constexpr const char *kSignatureFile = "update.manifest.sig";
inline constexpr const char *kKeyringFile = "/etc.defaults/update-keyring.pem";

// True only when `signatureDer` is a detached CMS signed-data structure with
// at least one signer, every signature in it verifies over exactly
// `manifest` with SHA-256 or a stronger digest, and every signer's
// certificate (carried in the signature) chains to a certificate of
// `keyringPem`. Otherwise *pReason (when given) gets a short sentence on what
// was wrong, e.g. "the signature does not match update.manifest" or "the
// signer does not chain to the keyring: unable to get local issuer
// certificate". Leaves OpenSSL's error queue empty.
bool VerifyManifestSignature(std::string_view manifest, std::string_view signatureDer, std::string_view keyringPem,
                             std::string *pReason);

}  // namespace package
