// A simulated appliance for the backup task tests: its /etc and log
// directory, and the host name and network address that task records carry.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

class BackupAppliance : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path("etc"));
        std::filesystem::create_directories(dir_.Path("var/log"));
        test_support::WriteFile(dir_.Path("proc/sys/kernel/hostname"), "nas01\n");
        test_support::WriteFile(dir_.Path("sys/class/net/eth0/address"), "00:08:9b:aa:0c:1f\n");
    }

    // The real path of an appliance path.
    std::string File(const char *path) const { return dir_.path() + path; }

    test_support::TempDir dir_;
    test_support::ScopedEnv root_{"UPDATER_ROOT", dir_.path()};
};
