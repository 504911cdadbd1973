#include "sim/cleanup.h"

#include <filesystem>

#include "sim/unmount.h"

namespace sim {

BuildCleanup::~BuildCleanup() {
    if (keep_) {
        return;
    }
    try {
        UnmountAll(dir_);
    } catch (...) {
        return;  // something stays mounted: leave the files alone
    }
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir_, ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

}  // namespace sim
