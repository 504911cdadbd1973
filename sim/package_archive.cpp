// The system archive "hda1.tgz" (a real xz-compressed tar, whatever its
// name says) and the "packages" directory of an update.
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/image.h"
#include "sim/kv.h"
#include "sim/package.h"
#include "sim/scratch_dir.h"

namespace sim {

namespace {

// Release 4.0 with build 2300 gives "4.0-2300". buildphase and seed are not part of it.
std::string ReleaseText(const Release &r) {
    return std::to_string(r.major) + "." + std::to_string(r.minor) + "-" + std::to_string(r.build);
}

// A few files of a system: a version file, a text and an incompressible
// library of the chosen size.
void StageSystem(const PackageConfig &config, const ScratchDir &staging) {
    // VERSION and motd carry the release, and the library's bytes come from ImageBytes with a seed
    // of Fnv1a over the release text and r.seed. Equal releases and seeds therefore give equal
    // bytes, --seed changes them, and archiveSize sets the library's length.
    const Release &r = config.release;
    const std::string root = staging.Path("root");
    WriteKeys(root + "/etc.defaults/VERSION", {{"majorversion", std::to_string(r.major)},
                                               {"minorversion", std::to_string(r.minor)},
                                               {"buildphase", std::to_string(r.buildphase)},
                                               {"buildnumber", std::to_string(r.build)}});
    WriteFile(root + "/etc/motd", "QFM " + ReleaseText(r) + " (simulated system archive)\n");
    WriteFile(root + "/usr/lib/libqfm.so",
              ImageBytes("libqfm.so " + ReleaseText(r), config.archiveSize, Fnv1a(ReleaseText(r), r.seed)));
}

// Packs the staged system; returns the size of the unpacked tar.
uint64_t PackSystem(const ScratchDir &staging, const std::string &target) {
    const std::string tar = staging.Path("hda1.tar");
    // --owner=0 and --group=0 record root ownership in the tar, whichever user runs the build.
    if (Run({"tar", "-C", staging.Path("root"), "--owner=0", "--group=0", "-cf", tar, "."}, {}, true) != 0) {
        throw SimError("tar failed");
    }
    // A nonzero exit of either tool throws, so a half-written archive never yields a size.
    if (Run({"xz", "-T1", "-c", tar}, target, true) != 0) {
        throw SimError("xz failed");
    }
    // The size of the uncompressed tar becomes the unpacked figure behind the default extractsize.
    return FileSize(tar);
}

uint64_t WritePackages(const PackageConfig &config) {
    const std::string dir = config.dir + "/packages";
    const std::string readme = "Packages of QFM " + ReleaseText(config.release) + "\n";
    const std::string package = ImageBytes("MediaServer.spk " + ReleaseText(config.release), 4096,
                                           Fnv1a("MediaServer.spk", config.release.seed));
    WriteFile(dir + "/README", readme);
    WriteFile(dir + "/MediaServer.spk", package);
    // Counts only the two files' content bytes, not directory overhead.
    return readme.size() + package.size();
}

}  // namespace

std::string WriteArchive(const PackageConfig &config, ArchiveSizes *sizes) {
    std::string summary;
    uint64_t unpacked = 0;
    uint64_t staged = 0;
    // The staging directory lives only inside this block, so it is gone once the archive is
    // written.
    if (!LeavesOut(config, "hda1.tgz")) {
        const ScratchDir staging;
        StageSystem(config, staging);
        const std::string archive = config.dir + "/hda1.tgz";
        unpacked = PackSystem(staging, archive);
        staged += FileSize(archive);
        summary += "  hda1.tgz: " + std::to_string(FileSize(archive)) + " bytes (xz tar of " +
                   std::to_string(unpacked) + " bytes)\n";
    }
    if (!LeavesOut(config, "packages")) {
        staged += WritePackages(config);
        summary += "  packages/: README, MediaServer.spk\n";
    }
    *sizes = {unpacked, staged};
    return summary;
}

}  // namespace sim
