// Shared checks for the string helper tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qlib/error.h"
#include "test_support/temp_dir.h"

namespace string_test {

// Clears the error record so that a later check sees only the call under test.
inline void ResetError() { QLIBCErrSet(0, nullptr, 0); }

// The call under test recorded `code` in `module`.
inline void ExpectError(int code, const char *module) {
    EXPECT_EQ(QLIBCErrGet(), code);
    ASSERT_NE(QLIBCErrGetFile(), nullptr);
    EXPECT_STREQ(QLIBCErrGetFile(), module);
}

// Collects the system-log lines of the library by running it against a
// simulated appliance directory for the life of the object.
class LogCapture {
public:
    LogCapture() : root_env_("UPDATER_ROOT", dir_.path()) {
        std::filesystem::create_directories(dir_.Path("var/log"));
    }
    std::string Text() const { return test_support::ReadFile(dir_.Path("var/log/messages")); }

private:
    test_support::TempDir dir_;
    test_support::ScopedEnv root_env_;
};

}  // namespace string_test
