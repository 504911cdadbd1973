/*
 * Maps the command-line model names to the Model enum and back, and ties each model to one of the
 * updater's layout tables. FindRow and RowIndex search those same rows, so partition and image
 * lookups go through them. CheckBuilderArgs and ReleaseFrom turn a parsed command line into the
 * checks and the Release that the builder commands share. DefaultUnique supplies each model's
 * identity string.
 */
#include "sim/model.h"

#include <strings.h>

#include <tuple>

#include "sim/errors.h"

namespace sim {

// Callers run this before reading anything else, so positional.front() and the --model value can
// then be used without further checks. Both messages carry the command, e.g. "simctl package takes
// one directory". The model's value is checked later, by ParseModel.
void CheckBuilderArgs(const ParsedArgs &args, std::string_view command) {
    const std::string simctl = "simctl " + std::string(command);
    if (args.positional.size() != 1) {
        throw SimError(simctl + " takes one directory");
    }
    if (!args.Has("model")) {
        throw SimError(simctl + " needs --model eight|six|usb");
    }
}

// Absent options fall back: version "4.0" gives major 4 and minor 0, and the build falls back to
// the caller's defaultBuild ("2300" for the package command). A malformed value throws SimError
// from ParseVersion or ParseInt.
Release ReleaseFrom(const ParsedArgs &args, std::string_view defaultBuild) {
    Release release;
    std::tie(release.major, release.minor) = ParseVersion(args.Get("version", "4.0"));
    release.build = static_cast<int>(ParseInt(args.Get("build", defaultBuild)));
    release.buildphase = static_cast<int>(ParseInt(args.Get("buildphase", "0")));
    release.seed = static_cast<uint64_t>(ParseInt(args.Get("seed", "0")));
    return release;
}

Model ParseModel(std::string_view text) {
    if (text == "eight") {
        return Model::kEight;
    }
    if (text == "six") {
        return Model::kSix;
    }
    if (text == "usb") {
        return Model::kUsb;
    }
    // Matching is exact and case-sensitive, unlike the case-insensitive FindRow.
    throw SimError("unknown model '" + std::string(text) + "' (eight, six or usb)");
}

std::string_view ModelName(Model model) {
    switch (model) {
    case Model::kEight:
        return "eight";
    case Model::kSix:
        return "six";
    case Model::kUsb:
        return "usb";
    }
    // Reached only for a value outside the three enumerators, since each case returns.
    return "?";
}

const FLASH_LAYOUT &LayoutOf(Model model) {
    switch (model) {
    case Model::kEight:
        return kLayoutEightPartitions;
    case Model::kSix:
        return kLayoutSixPartitions;
    case Model::kUsb:
        return kLayoutBootDevice;
    }
    return kLayoutEightPartitions;
}

// Each row is tested against both its partition name and its image file name, so either name
// selects the row. The first match wins. The copy into a std::string gives strcasecmp the
// NUL-terminated text that a string_view does not guarantee.
int FindRow(Model model, std::string_view name) {
    const FLASH_LAYOUT &layout = LayoutOf(model);
    const std::string wanted(name);
    for (int i = 0; i < layout.count; ++i) {
        if (strcasecmp(layout.rows[i].name, wanted.c_str()) == 0 ||
            strcasecmp(layout.rows[i].file, wanted.c_str()) == 0) {
            return i;
        }
    }
    return -1;
}

int RowIndex(Model model, std::string_view name) {
    const int row = FindRow(model, name);
    if (row < 0) {
        throw SimError("the " + std::string(ModelName(model)) + " model has no partition or image '" +
                       std::string(name) + "'");
    }
    return row;
}

// The value written as "unique" in a package's VERSION file, unless --unique overrides it.
std::string_view DefaultUnique(Model model) {
    switch (model) {
    case Model::kEight:
        return "quil_88f6281_qs410";
    case Model::kSix:
        return "quil_88f6180_qs110_junior";
    case Model::kUsb:
        return "quil_88f6282_qs411";
    }
    return "";
}

}  // namespace sim
