// A build that fails leaves nothing behind: the directory it filled (missing
// or empty when the build began) is emptied again, after unmounting whatever
// the build mounted inside it.
#pragma once

#include <string>

namespace sim {

class BuildCleanup {
public:
    explicit BuildCleanup(std::string dir) : dir_(std::move(dir)) {}
    BuildCleanup(const BuildCleanup &) = delete;
    BuildCleanup &operator=(const BuildCleanup &) = delete;
    ~BuildCleanup();

    // The build is complete: keep it.
    void Keep() { keep_ = true; }

private:
    std::string dir_;
    bool keep_ = false;
};

}  // namespace sim
