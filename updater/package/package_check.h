// Package authenticity: an update package is installed only when a key of
// the appliance's keyring signed it. The package carries "update.manifest",
// the SHA-256 of every file (as sha256sum writes it), and
// "update.manifest.sig", a detached CMS signature of the manifest in DER.
// Every file that an update reads, runs, writes to flash or stages must be
// listed, and every listed file must be there with its hash. Without a
// keyring on the appliance nothing is checked.
#pragma once

#include <optional>
#include <string>

#include "updater/package/manifest.h"
#include "updater/package/signature.h"

namespace package {
// The system archive and the package directory, hashed when they are staged.
inline constexpr const char *kSystemArchive = "hda1.tgz";
inline constexpr const char *kPackagesDir = "packages";

enum class Verdict {
    kUnchecked,  // the appliance has no keyring
    kAccepted,   // signed by a keyring CA, every used file listed and whole
    kRefused,    // `reason` says which file and what was wrong
};

struct PackageCheck {
    Verdict verdict = Verdict::kRefused;
    std::string reason;
    std::optional<Manifest> manifest;  // when accepted
};

// Whose check: an update run does not read the package's own "updater" (it
// is the program running); the installed system's check before it starts
// that program needs it listed and whole.
enum class CheckFor { kUpdate, kStartingTheUpdater };

// Checks the package in the directory `dirFd` against the keyring. With a
// copy directory (`copyFd` >= 0), every listed file at the top of the
// package that the run reads by name (all but the system archive) is copied
// there as it is hashed: the copy holds exactly the bytes that were checked.
PackageCheck CheckPackage(int dirFd, int copyFd, CheckFor purpose);

// The manifest of the package this run accepted, or nullptr when the run
// does not check packages.
const Manifest *AcceptedManifest();
void SetAcceptedManifest(std::optional<Manifest> manifest);

}  // namespace package
