/*
 * Creates a unique directory under the system temporary directory with mkdtemp, throwing on
 * failure, and removes it with all its content on destruction, ignoring any removal error.
 */
#include "sim/scratch_dir.h"

#include <stdlib.h>

#include <filesystem>

#include "sim/errors.h"

namespace sim {

ScratchDir::ScratchDir() {
    std::error_code ec;
    std::string templ = (std::filesystem::temp_directory_path(ec) / "simctl.XXXXXX").string();
    if (ec || mkdtemp(templ.data()) == nullptr) {
        ThrowErrno("cannot create a scratch directory");
    }
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace sim
