// A scratch directory of the builder (staging of boot partitions and system
// archives), removed with its content when the object goes.
#pragma once

#include <string>

namespace sim {

class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    ~ScratchDir();

    const std::string &path() const { return path_; }
    std::string Path(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace sim
