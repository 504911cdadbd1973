// The appliance's own cksum ("-o 3" for the POSIX CRC) in a simulated
// appliance, and the checksum-list tool built beside the tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "driver_fixture.h"

namespace driver_test {

// The source tree's sim/cksum.sh, found from this header's place in it.
inline std::string ApplianceCksumScript() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "sim" / "cksum.sh").string();
}

// Installs the appliance's cksum as DIR/usr/bin/cksum.
inline void InstallApplianceCksum(const Appliance &app) {
    const std::string target = app.Path("/usr/bin/cksum");
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(ApplianceCksumScript(), target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
}

// The checksum-list tool of this build: <build>/tools/checksum-list beside
// <build>/tests/<this test program>.
inline std::string ChecksumListTool() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "checksum-list")
        .string();
}

}  // namespace driver_test
