// The update directory as a whole: images, system archive, packages, the
// VERSION file, the optional bootloader script and the updater itself, and
// the signed manifest of them all.
#include "sim/package.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include "sim/cleanup.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"
#include "sim/sign.h"
#include "updater/flash/checksum_list.h"

namespace sim {

namespace {

// Names that --without accepts besides layout rows: the checksum list, the system archive and the
// packages directory, all compared case-insensitively.
constexpr const char *kExtras[] = {checksum::kListName, "hda1.tgz", "packages"};

// Runs before BuildPackage creates the output directory, so a mistyped name fails before anything
// is written. --size and --grow must name a layout row, and the extra names are not accepted
// there.
void CheckConfig(const PackageConfig &config) {
    for (const std::string &name : config.without) {
        const bool extra = std::any_of(std::begin(kExtras), std::end(kExtras),
                                       [&](const char *e) { return strcasecmp(e, name.c_str()) == 0; });
        if (!extra) {
            RowIndex(config.model, name);  // throws for a name the model does not have
        }
    }
    for (const auto &[name, bytes] : config.sizes) {
        RowIndex(config.model, name);
    }
    for (const auto &[name, extra] : config.grows) {
        RowIndex(config.model, name);
    }
}

// Rounds up to whole kilobytes: 0 gives 0, 1 and 1024 give 1, and 1025 gives 2.
int64_t Kilobytes(uint64_t bytes) { return static_cast<int64_t>((bytes + 1023) / 1024); }

std::string WriteVersion(const PackageConfig &config, const ArchiveSizes &sizes) {
    const Release &r = config.release;
    // An explicit --extract-size or --package-size wins. Otherwise the sizes WriteArchive measured
    // are used, which is why this step runs after it.
    const int64_t extract = config.extractSize.value_or(Kilobytes(sizes.unpacked));
    const int64_t package = config.packageSize.value_or(Kilobytes(sizes.staged));
    WriteKeys(config.dir + "/VERSION", {{"unique", config.unique},
                                        {"majorversion", std::to_string(r.major)},
                                        {"minorversion", std::to_string(r.minor)},
                                        {"buildphase", std::to_string(r.buildphase)},
                                        {"buildnumber", std::to_string(r.build)},
                                        {"extractsize", std::to_string(extract)},
                                        {"packageextractsize", std::to_string(package)}});
    return "  VERSION: QFM " + std::to_string(r.major) + "." + std::to_string(r.minor) + " build " +
           std::to_string(r.build) + ", unique \"" + config.unique + "\", extractsize " + std::to_string(extract) +
           " KB, packageextractsize " + std::to_string(package) + " KB\n";
}

// Run by the updater as "/bin/sh uboot_do_upd.sh" in the update directory.
std::string WriteBootloaderScript(const PackageConfig &config) {
    // The script only writes its mark into its working directory and exits with the configured
    // status, so a nonzero --bootloader-script-exit lets the updater's handling of a failing
    // script be exercised.
    const std::string script = "#!/bin/sh\n"
                               "# Boot loader update of a simulated package: leaves a mark in the\n"
                               "# update directory (the working directory) and exits.\n"
                               "echo \"uboot_do_upd.sh ran\" > uboot_do_upd.done\n"
                               "exit " +
                               std::to_string(config.bootloaderScriptExit) + "\n";
    WriteFile(config.dir + "/uboot_do_upd.sh", script, 0755);
    return "  uboot_do_upd.sh: exits " + std::to_string(config.bootloaderScriptExit) + "\n";
}

std::string CarryUpdater(const PackageConfig &config) {
    const std::string target = config.dir + "/updater";
    // The absolute path makes the symbolic link work from inside the package directory; a relative
    // target would resolve against the link's own directory.
    const std::string source = AbsolutePath(config.updater);
    if (!Exists(source)) {
        throw SimError("no updater at " + source);
    }
    if (config.linkUpdater) {
        // symlink fails when the target path already exists, and that failure is reported through
        // ThrowErrno.
        if (symlink(source.c_str(), target.c_str()) != 0) {
            ThrowErrno("cannot link " + target);
        }
        return "  updater: link to " + source + "\n";
    }
    CopyFile(source, target, 0755);
    return "  updater: copy of " + source + "\n";
}

}  // namespace

// A name counts as left out if it matches a --without entry case-insensitively, or if both share a
// layout row. So leaving out a partition name also leaves out its image file, and the other way
// round. Names outside the layout, such as "packages", give row -1 and match only by text.
bool LeavesOut(const PackageConfig &config, std::string_view name) {
    const int row = FindRow(config.model, name);
    for (const std::string &left : config.without) {
        if (strcasecmp(left.c_str(), std::string(name).c_str()) == 0 ||
            (row >= 0 && FindRow(config.model, left) == row)) {
            return true;
        }
    }
    return false;
}

std::string BuildPackage(const PackageConfig &given) {
    // Validation comes before the directory exists. The copy lets dir be replaced by the path
    // MakeOutputDir returns, which every later step uses instead of given.dir.
    CheckConfig(given);
    PackageConfig config = given;
    config.dir = MakeOutputDir(given.dir);
    BuildCleanup cleanup(config.dir);

    std::string summary = "update package " + config.dir + " (" + std::string(ModelName(config.model)) + ")\n";
    summary += WriteImages(config);
    ArchiveSizes sizes;
    // WriteArchive fills sizes, which WriteVersion reads next, so these two calls must keep this
    // order.
    summary += WriteArchive(config, &sizes);
    summary += WriteVersion(config, sizes);
    if (config.bootloaderScript) {
        summary += WriteBootloaderScript(config);
    }
    if (!config.updater.empty()) {
        summary += CarryUpdater(config);
    }
    // Last: the manifest lists every file the package holds.
    if (config.sign) {
        summary += SignUpdateDirectory(config.dir, config.signer);
    }
    // Reached only when no step threw, so a failed build never calls Keep on the cleanup.
    cleanup.Keep();
    return summary;
}

}  // namespace sim
