// Whether the test runs under an emulator: a cross build's tests run under
// qemu-user, named by the build in UPDATER_TEST_EMULATOR.
#pragma once

#include <cstdlib>

namespace test_support {

inline bool UnderEmulator() {
    const char *emulator = std::getenv("UPDATER_TEST_EMULATOR");
    return emulator != nullptr && *emulator != '\0';
}

}  // namespace test_support
