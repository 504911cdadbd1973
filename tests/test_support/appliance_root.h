// A temporary appliance directory that the library runs against for one
// test (UPDATER_ROOT), with the lock directory its named locks need.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

namespace test_support {

class ApplianceRoot {
public:
    ApplianceRoot() : env_("UPDATER_ROOT", dir_.path()) {
        std::filesystem::create_directories(dir_.Path("tmp/lock"));
        WriteFile(dir_.Path("var/log/messages"), "");
    }

    const std::string &path() const { return dir_.path(); }
    // The real path of an appliance path ("/etc/quilinfo.conf").
    std::string Real(const std::string &path) const { return dir_.path() + path; }
    std::string Read(const std::string &path) const { return ReadFile(Real(path)); }
    bool Write(const std::string &path, const std::string &content) const { return WriteFile(Real(path), content); }
    bool Exists(const std::string &path) const { return std::filesystem::exists(Real(path)); }

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace test_support
