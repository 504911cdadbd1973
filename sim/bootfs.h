// Boot-partition images of USB-boot appliances: real ext2 or vfat file
// systems in a regular file, made from a staging directory without mounting
// anything, and read back the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class BootFs { kExt2, kVfat };

// "ext2" or "vfat"; throws on anything else.
BootFs ParseBootFs(std::string_view text);

// Makes `image` a file system of `size` bytes holding the regular files of
// `stagingDir`. ext2 needs mkfs.ext2 (e2fsprogs); vfat needs mkfs.vfat and
// mcopy (mtools). Throws when a tool is missing or fails.
void MakeBootImage(const std::string &image, const std::string &stagingDir, uint64_t size, BootFs fs);

// The file system of an image (ext2 by its magic number, else vfat).
BootFs DetectBootFs(const std::string &image);

struct BootFile {
    std::string name;
    std::string bytes;
};

// The regular files in the root directory of an image, with their content
// (debugfs for ext2, mtools for vfat).
std::vector<BootFile> ReadBootImage(const std::string &image);

}  // namespace sim
