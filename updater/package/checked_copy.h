// The run's private copy of the package files that it reads by name: a
// directory that only root can enter, made afresh under "/tmp" for the run
// and removed with everything in it when the run ends. A file copied there
// after its hash matched cannot be changed by the package's owner before it
// is used.
#pragma once

#include <string>

#include "qlib/base/raii.h"

namespace package {

class CheckedCopy {
public:
    // Makes the directory; an empty copy (`Valid()` false) when it cannot.
    static CheckedCopy Make();

    CheckedCopy() = default;
    CheckedCopy(CheckedCopy &&other) noexcept = default;
    CheckedCopy &operator=(CheckedCopy &&other) noexcept;
    CheckedCopy(const CheckedCopy &) = delete;
    CheckedCopy &operator=(const CheckedCopy &) = delete;
    ~CheckedCopy();

    bool Valid() const { return static_cast<bool>(dir_); }
    int Fd() const { return dir_.get(); }
    // The directory's real path (under UPDATER_ROOT, inside the appliance).
    const std::string &Path() const { return path_; }

private:
    void Remove();

    qlib::UniqueFd dir_;
    std::string path_;
};

}  // namespace package
