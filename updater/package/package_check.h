// Package authenticity: an update package is installed only when a key of
// the appliance's keyring signed it. The package carries "update.manifest",
// the SHA-256 of every file (as sha256sum writes it), and
// "update.manifest.sig", a detached CMS signature of the manifest in DER.
// Every file that an update reads, runs, writes to flash or stages must be
// listed, and every listed file must be there with its hash. Without a
// keyring on the appliance nothing is checked.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "updater/package/manifest.h"
#include "updater/package/package_files.h"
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

class PendingImages;

struct PackageCheck {
    Verdict verdict = Verdict::kRefused;
    std::string reason;
    std::optional<Manifest> manifest;            // when accepted
    std::map<std::string, FileBytes> images;  // when accepted: the images kept in memory, by name
    // When accepted with ImageTiming::kInBackground: the images kept in
    // memory, still being hashed; the package is accepted only once
    // FinishImageCheck has found them whole.
    std::shared_ptr<PendingImages> pendingImages;
};

// Whose check: an update run does not read the package's own "updater" (it
// is the program running); the installed system's check before it starts
// that program needs it listed and whole.
enum class CheckFor { kUpdate, kStartingTheUpdater };

// Where a run keeps the listed files that it uses after the check, so that
// what it uses is exactly what was checked.
struct Keeping {
    // The private directory into which the files at the top of the package
    // that the run reads by name are copied as they are hashed (all but the
    // system archive, which is hashed again as it is staged); -1 to keep
    // nothing.
    int copyFd = -1;
    // The flash images, held in memory instead: read whole, hashed from
    // those bytes, which are what the flash engine writes.
    std::set<std::string> inMemory;
};

// When the flash images kept in memory (the largest files by far) are
// checked. In the background, a second thread hashes them while the run
// goes on with what needs only the other files (the analysis reads the
// checked "VERSION"); the run takes their verdict before it changes or runs
// anything.
enum class ImageTiming { kBeforeReturning, kInBackground };

// Checks the package in the directory `dirFd` against the keyring, keeping
// the files that the run uses as `keeping` says.
PackageCheck CheckPackage(int dirFd, const Keeping &keeping, CheckFor purpose,
                          ImageTiming timing = ImageTiming::kBeforeReturning);

// The package this run accepted (its manifest and images), kept for the run.
void KeepAccepted(PackageCheck &&check);
void ForgetAccepted();

// The verdict on the images of the accepted package that were still being
// hashed (ImageTiming::kInBackground): waits for them and compares them with
// the manifest, in the manifest's order. True when they are whole (they are
// kept) or when nothing was pending; false with the reason, naming the file,
// when one is not (the accepted package is forgotten).
bool FinishImageCheck(std::string *pReason);

// The manifest of the package this run accepted, or nullptr when the run
// does not check packages.
const Manifest *AcceptedManifest();

// The checked bytes of the image file `name` of the accepted package;
// nothing when the run does not check packages or the package has no such
// image. The images' verdict must have been taken (FinishImageCheck).
std::optional<std::string_view> CheckedImage(const std::string &name);

}  // namespace package
