// The appliance models the builder knows, tied to the updater's own layout
// tables so that partition and image names can never drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/options.h"
#include "updater/flash/flash.h"

namespace sim {

enum class Model { kEight, kSix, kUsb };

// "eight", "six" or "usb"; throws on anything else.
Model ParseModel(std::string_view text);
std::string_view ModelName(Model model);

// The updater's layout of the model: rows of partition name and image file.
const FLASH_LAYOUT &LayoutOf(Model model);

// The index of the layout row whose partition name or image file name is
// `name` (case-insensitive), or -1.
int FindRow(Model model, std::string_view name);
// The same; throws when the model has no such row.
int RowIndex(Model model, std::string_view name);

// The release an appliance runs or a package brings; the seed varies the
// image bytes of otherwise equal releases.
struct Release {
    int major = 4;
    int minor = 0;
    int buildphase = 0;
    int build = 2200;
    uint64_t seed = 0;
};

// Checks what every builder command takes: one directory and --model. The
// complaint names the command ("appliance", "package").
void CheckBuilderArgs(const ParsedArgs &args, std::string_view command);

// The release given by --version, --build, --buildphase and --seed.
Release ReleaseFrom(const ParsedArgs &args, std::string_view defaultBuild);

// The model identity ("unique") of each model's appliances and packages.
std::string_view DefaultUnique(Model model);

}  // namespace sim
