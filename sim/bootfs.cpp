/*
 * Builds and reads boot images by running external tools on a regular file, never mounting it.
 * MakeBootImage makes a sparse file and formats it: ext2 is filled from the staging directory by
 * mkfs.ext2 itself, vfat by one mcopy per regular file. ReadBootImage picks a reader from
 * DetectBootFs's look at the ext2 magic, lists the root with debugfs or mdir, and dumps each file
 * into a reused scratch path before reading it. Each tool is resolved through RequireProgram
 * first, so a missing one throws SimError naming its Debian package.
 */
#include "sim/bootfs.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "sim/errors.h"
#include "sim/files.h"
#include "sim/scratch_dir.h"

namespace sim {

namespace {

// The ext2 superblock starts at byte 1024 and holds its magic at offset 56 within it, so the two
// magic bytes sit at 1080 and 1081.
constexpr uint64_t kExt2MagicOffset = 1024 + 56;

std::string RequireProgram(std::string_view name, std::string_view package) {
    std::string path = FindProgram(name);
    if (path.empty()) {
        throw SimError(std::string(name) + " is missing (Debian package " + std::string(package) + ")");
    }
    return path;
}

// The error names only the first and last argument, e.g. the mkfs.ext2 path and the image.
void RunOrThrow(const std::vector<std::string> &argv) {
    if (Run(argv, {}, true) != 0) {
        throw SimError("command failed: " + argv.front() + " ... " + argv.back());
    }
}

std::vector<std::string> RegularFilesOf(const std::string &dir) {
    std::vector<std::string> names;
    // Only the top level is listed, so files in staging subdirectories never reach the vfat image.
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

void MakeExt2(const std::string &image, const std::string &stagingDir) {
    // No reserved blocks: the free space seen by the updater is all there is.
    RunOrThrow({RequireProgram("mkfs.ext2", "e2fsprogs"), "-q", "-F", "-m", "0", "-N", "64", "-b", "1024", "-L",
                "quilboot", "-d", stagingDir, image});
}

void MakeVfat(const std::string &image, const std::string &stagingDir) {
    const std::string mcopy = RequireProgram("mcopy", "mtools");
    RunOrThrow({RequireProgram("mkfs.vfat", "dosfstools"), "-n", "QUILBOOT", image});
    // Set before any mtools run and left set for the rest of the process; ReadVfat sets it too,
    // since it can run without MakeVfat.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    for (const std::string &name : RegularFilesOf(stagingDir)) {
        RunOrThrow({mcopy, "-i", image, "-o", stagingDir + "/" + name, "::/" + name});
    }
}

std::vector<BootFile> ReadExt2(const std::string &image) {
    const std::string debugfs = RequireProgram("debugfs", "e2fsprogs");
    // "ls -p" lines: /inode/mode/uid/gid/name/size/ (so field 0 is empty)
    const std::string listing = RunAndRead({debugfs, "-R", "ls -p /", image});
    std::vector<BootFile> files;
    const ScratchDir scratch;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '/');) {
            fields.push_back(field);
        }
        // Example: "/12/100644/0/0/quilinfo.conf/345/" splits into 7 fields, the first empty and
        // the trailing slash adding none; mode 100644 starts with 100, a regular file, while a
        // directory's 40755 is skipped.
        if (fields.size() < 7 || !fields[2].starts_with("100")) {
            continue;  // not a regular file
        }
        // One scratch path serves every file: each dump overwrites it and ReadFile takes its bytes
        // before the next.
        const std::string out = scratch.Path("file");
        RunOrThrow({debugfs, "-R", "dump /" + fields[5] + " " + out, image});
        files.push_back({fields[5], ReadFile(out)});
    }
    return files;
}

std::vector<BootFile> ReadVfat(const std::string &image) {
    const std::string mdir = RequireProgram("mdir", "mtools");
    const std::string mtype = RequireProgram("mtype", "mtools");
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string listing = RunAndRead({mdir, "-i", image, "-b", "-a", "::/"});
    std::vector<BootFile> files;
    const ScratchDir scratch;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Keeps only entries given as full "::/" paths and drops those ending in a slash;
        // substr(3) below strips that prefix to leave the bare name.
        if (!line.starts_with("::/") || line.ends_with("/")) {
            continue;
        }
        const std::string out = scratch.Path("file");
        if (Run({mtype, "-i", image, line}, out, true) != 0) {
            throw SimError("cannot read " + line + " from " + image);
        }
        files.push_back({line.substr(3), ReadFile(out)});
    }
    return files;
}

}  // namespace

BootFs ParseBootFs(std::string_view text) {
    if (text == "ext2") {
        return BootFs::kExt2;
    }
    if (text == "vfat") {
        return BootFs::kVfat;
    }
    throw SimError("unknown boot file system '" + std::string(text) + "' (ext2 or vfat)");
}

void MakeBootImage(const std::string &image, const std::string &stagingDir, uint64_t size, BootFs fs) {
    MakeSparseFile(image, size);
    if (fs == BootFs::kExt2) {
        MakeExt2(image, stagingDir);
    } else {
        MakeVfat(image, stagingDir);
    }
}

BootFs DetectBootFs(const std::string &image) {
    // A file shorter than 1082 bytes, or with other bytes at those offsets, counts as vfat,
    // including one never formatted.
    const std::string head = ReadPrefix(image, kExt2MagicOffset + 2);
    const bool ext2 = head.size() == kExt2MagicOffset + 2 && static_cast<uint8_t>(head[kExt2MagicOffset]) == 0x53 &&
                      static_cast<uint8_t>(head[kExt2MagicOffset + 1]) == 0xEF;
    return ext2 ? BootFs::kExt2 : BootFs::kVfat;
}

std::vector<BootFile> ReadBootImage(const std::string &image) {
    return DetectBootFs(image) == BootFs::kExt2 ? ReadExt2(image) : ReadVfat(image);
}

}  // namespace sim
