#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "test_support/temp_dir.h"

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

// The clock a simulated appliance pins; a pin that is no time is not taken
// (junk is no epoch, a huge number no saturated time): the host's clock runs.
TEST(SimulatedClock, PinnedSecondsOrTheHostsClock) {
    const struct {
        const char *now;
        std::optional<time_t> pinned;  // nullopt: the host's clock
    } cases[] = {
        {"1700000000", 1700000000},
        {"0", 0},
        {"17x", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"9223372036854775807", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now);
        TempDir root;
        test_support::WriteFile(root.Path("sim/clock.conf"), std::string("now=\"") + c.now + "\"\n");
        ScopedEnv env("UPDATER_ROOT", root.path());
        const time_t before = std::time(nullptr);
        const time_t now = platform::Now();
        const time_t after = std::time(nullptr);
        if (c.pinned) {
            EXPECT_EQ(now, *c.pinned);
        } else {
            EXPECT_GE(now, before);
            EXPECT_LE(now, after);
        }
    }
}

}  // namespace
