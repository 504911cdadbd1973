// The update-package builder: an update directory as the updater finds it
// after a package has been unpacked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/dev_keys.h"
#include "sim/geometry.h"
#include "sim/model.h"
#include "sim/options.h"

namespace sim {

struct PackageConfig {
    std::string dir;
    Model model = Model::kEight;
    Release release{4, 0, 0, 2300, 0};
    std::string unique;
    std::optional<int64_t> extractSize;  // kilobytes; default: the system archive unpacked
    std::optional<int64_t> packageSize;  // kilobytes; default: archive and packages
    std::vector<std::string> without;    // images, "checksum.quil", "hda1.tgz", "packages"
    std::vector<std::pair<std::string, uint64_t>> sizes;     // --size NAME=BYTES
    std::vector<std::pair<std::string, std::string>> grows;  // --grow NAME=N
    std::string sameBootloaderAs;  // appliance whose boot loader RedBoot.msys repeats
    std::string appliance;         // appliance whose flash the package is made for
    GeometryOptions geometry;
    uint64_t archiveSize = 64ULL << 10;  // bytes of incompressible payload in hda1.tgz
    bool bootloaderScript = false;
    int bootloaderScriptExit = 0;
    std::string updater;  // binary to carry as "updater"
    bool linkUpdater = false;
    bool sign = true;               // the manifest and its signature
    std::optional<Signer> signer;  // nullopt: the development signer
};

std::span<const OptionDef> PackageOptions();
PackageConfig PackageConfigFrom(const ParsedArgs &args);

// Builds the package; returns the summary to print.
std::string BuildPackage(const PackageConfig &config);

// Pieces of the build (one source file each); each returns summary lines.
// The images, the FIS directory image and the checksum list.
std::string WriteImages(const PackageConfig &config);
// hda1.tgz and packages, with the bytes of the unpacked system archive and
// the bytes that staging puts on a volume.
struct ArchiveSizes {
    uint64_t unpacked = 0;
    uint64_t staged = 0;
};
std::string WriteArchive(const PackageConfig &config, ArchiveSizes *sizes);

// Whether the package leaves `name` out.
bool LeavesOut(const PackageConfig &config, std::string_view name);

}  // namespace sim
