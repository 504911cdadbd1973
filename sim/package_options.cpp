// The command line of "simctl package".

#include <vector>

#include "sim/errors.h"
#include "sim/package.h"
#include "sim/sign.h"

namespace sim {

namespace {

// OptionsHelp prints these in this order, and an empty valueName marks a flag. AllOptions appends
// the geometry and signing options to them.
constexpr OptionDef kOwnOptions[] = {
    {"model", "eight|six|usb", "images of the eight- or six-partition flash, or of USB boot (required)"},
    {"version", "MAJOR.MINOR", "release of the update (default 4.0)"},
    {"build", "N", "build number of the update (default 2300)"},
    {"buildphase", "N", "build phase (default 0)"},
    {"seed", "N", "varies the image bytes of equal releases (default 0)"},
    {"unique", "TEXT", "model identity (default: the model's, as the appliance builder uses it)"},
    {"extract-size", "KB", "extractsize (default: the system archive unpacked, in KB)"},
    {"package-size", "KB", "packageextractsize (default: archive and packages, in KB)"},
    {"without", "NAME", "leave out an image, checksum.quil, hda1.tgz or packages, repeatable"},
    {"size", "NAME=BYTES", "length of an image, repeatable"},
    {"grow", "NAME=N", "make an image N bytes (or N blocks) longer than its partition, repeatable"},
    {"same-bootloader-as", "APPLIANCE", "RedBoot.msys repeats that appliance's boot loader"},
    {"appliance", "APPLIANCE", "take partition places and kept data lengths from that appliance"},
    {"archive-size", "BYTES", "incompressible payload of hda1.tgz (default 64K)"},
    {"bootloader-script", "", "add uboot_do_upd.sh (leaves uboot_do_upd.done in the update directory)"},
    {"bootloader-script-exit", "N", "exit status of uboot_do_upd.sh (default 0; implies the script)"},
    {"updater", "PATH", "carry this binary as \"updater\""},
    {"link", "", "with --updater: a symbolic link instead of a copy"},
    {"unsigned", "", "no update.manifest and update.manifest.sig"},
};

const std::vector<OptionDef> &AllOptions() {
    // The function-local static is built once, on first use, so the span that PackageOptions
    // returns stays valid for the rest of the program.
    static const std::vector<OptionDef> all = WithSignOptions(WithGeometryOptions(kOwnOptions));
    return all;
}

std::optional<int64_t> OptionalKilobytes(const ParsedArgs &args, std::string_view name) {
    if (!args.Has(name)) {
        return std::nullopt;
    }
    // Kept in kilobytes as given, with no unit parsing, so a negative number passes. An absent
    // option gives nullopt, which makes WriteVersion compute the value.
    return ParseInt(args.Get(name));
}

// --grow values stay text because the erase size that a "blocks" unit needs is known only once
// ImageLength has the flash geometry.
std::vector<std::pair<std::string, std::string>> Assignments(const ParsedArgs &args, std::string_view name) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string &text : args.All(name)) {
        pairs.push_back(ParseAssignment(text));
    }
    return pairs;
}

}  // namespace

std::span<const OptionDef> PackageOptions() { return AllOptions(); }

PackageConfig PackageConfigFrom(const ParsedArgs &args) {
    // Runs first, so positional.front() has an element and --model is present for ParseModel.
    CheckBuilderArgs(args, "package");
    PackageConfig config;
    config.dir = args.positional.front();
    config.model = ParseModel(args.Get("model"));
    config.release = ReleaseFrom(args, "2300");
    config.unique = args.Get("unique", DefaultUnique(config.model));
    config.extractSize = OptionalKilobytes(args, "extract-size");
    config.packageSize = OptionalKilobytes(args, "package-size");
    config.without = args.All("without");
    // Parsed here without a block size, so a "blocks" unit in --size throws; only --grow can count
    // erase blocks.
    config.sizes = SizeAssignments(args, "size");
    config.grows = Assignments(args, "grow");
    config.sameBootloaderAs = args.Get("same-bootloader-as");
    config.appliance = args.Get("appliance");
    config.geometry = GeometryOptionsFrom(args);
    // The default "64K" gives 65536 bytes.
    config.archiveSize = ParseSize(args.Get("archive-size", "64K"));
    // Giving an exit status is enough to add the script; --bootloader-script alone adds it with
    // status 0.
    config.bootloaderScript = args.Has("bootloader-script") || args.Has("bootloader-script-exit");
    config.bootloaderScriptExit = static_cast<int>(ParseInt(args.Get("bootloader-script-exit", "0")));
    config.updater = args.Get("updater");
    config.linkUpdater = args.Has("link");
    // --link only changes how --updater's binary is carried, so without --updater it is rejected
    // instead of being ignored.
    if (config.linkUpdater && config.updater.empty()) {
        throw SimError("--link goes with --updater");
    }
    config.sign = !args.Has("unsigned");
    config.signer = SignerFrom(args);
    // A signer from the --sign-* options would go unused without a manifest, so this combination
    // is an error.
    if (!config.sign && config.signer) {
        throw SimError("--unsigned and the --sign-* options exclude each other");
    }
    return config;
}

}  // namespace sim
