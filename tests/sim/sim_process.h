// Running the built simctl and other programs from the builder's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/path.h"
#include "test_support/temp_dir.h"

#ifndef SIMCTL_PATH
#error "SIMCTL_PATH must name the built simctl"
#endif

namespace sim_test {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line; its output and error output are captured.
// `text` as one shell word.
inline std::string Quote(const std::string &text) { return platform::ShellQuote(text); }

// Whether something (a link included) stands at `path`.
inline bool Exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline Result RunShell(const std::string &command) {
    test_support::TempDir capture;
    const std::string line = "(" + command + ") >" + platform::ShellQuote(capture.Path("out")) + " 2>" +
                             platform::ShellQuote(capture.Path("err")) + " </dev/null";
    const int status = std::system(line.c_str());
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = test_support::ReadFile(capture.Path("out"));
    result.err = test_support::ReadFile(capture.Path("err"));
    return result;
}

// The command line of simctl with these arguments.
inline std::string SimctlCommand(const std::vector<std::string> &args) {
    std::string command = platform::ShellQuote(SIMCTL_PATH);
    for (const std::string &arg : args) {
        command += " " + platform::ShellQuote(arg);
    }
    return command;
}

inline Result Simctl(const std::vector<std::string> &args) { return RunShell(SimctlCommand(args)); }

// Builds with simctl; a failure fails the test with simctl's complaint.
inline void Build(const std::vector<std::string> &args) {
    const Result result = Simctl(args);
    ASSERT_EQ(result.status, 0) << result.err;
}

inline uint64_t SizeOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

inline uint32_t LoadLe32(const std::string &bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

// The first word that cksum prints for the first `count` bytes of a file.
inline std::string CksumOfPrefix(const std::string &path, uint64_t count) {
    const Result result =
        RunShell("head -c " + std::to_string(count) + " " + platform::ShellQuote(path) + " | cksum");
    std::istringstream words(result.out);
    std::string crc;
    words >> crc;
    return crc;
}

}  // namespace sim_test
