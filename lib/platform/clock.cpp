/*
 * Serves the clock, local time, kernel time zone and host name from the host, or from files under
 * Root() when that is non-empty. Now takes a pinned value from the simulated clock file and falls
 * back to the host clock when it is absent or out of range. LocalTime swaps the process's TZ for
 * the appliance's zone file only around one conversion, through ZoneOverride.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/log.h"
#include "platform/number.h"
#include "platform/path.h"

namespace platform {

namespace {

// The value of key="value" in a small simulated-kernel file.
std::optional<std::string> SimValue(const std::string &file, const std::string &key) {
    // A missing file opens as a failed stream, so no line is read and the result is empty.
    std::ifstream in(Root() + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key + "=")) {
            std::string value = line.substr(key.size() + 1);
            // Surrounding double quotes are stripped: now="42" gives 42; an unquoted value is
            // taken as it stands.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

// The last second of the year 9999: a pinned clock beyond it is no time
// that local time could be told of.
constexpr int64_t kPinnedClockMax = 253402300799;

// Sets TZ for the life of the object and gives the old value back.
class ZoneOverride {
public:
    explicit ZoneOverride(const std::string &zone) {
        if (const char *old = std::getenv("TZ")) {
            old_ = old;
        }
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ZoneOverride(const ZoneOverride &) = delete;
    ZoneOverride &operator=(const ZoneOverride &) = delete;
    // The old TZ, or its absence, is put back and tzset rerun so later conversions use the host's
    // zone again.
    ~ZoneOverride() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

time_t Now() {
    if (!Root().empty()) {
        if (const std::optional<std::string> pinned = SimValue("/sim/clock.conf", "now")) {
            // Only whole numbers from 0 up to the year-9999 limit count; anything else is logged
            // and the host clock is used.
            if (const std::optional<int64_t> now = WholeNumber<int64_t>(*pinned, 0, kPinnedClockMax)) {
                return static_cast<time_t>(*now);
            }
            Log(LOG_ERR, "the simulated clock's now is no time: [%s]; the host's clock runs", pinned->c_str());
        }
    }
    return std::time(nullptr);
}

bool LocalTime(time_t when, std::tm *pTm) {
    if (Root().empty()) {
        return localtime_r(&when, pTm) != nullptr;
    }
    // The leading ":" makes the C library read the appliance's zone file; TZ changes only for this
    // conversion.
    const ZoneOverride zone(":" + Resolve("/etc/localtime"));
    return localtime_r(&when, pTm) != nullptr;
}

bool SetKernelTimeZone(int minutesWest) {
    if (Root().empty()) {
        tzset();
        const struct timezone tz {minutesWest, 0};
        return settimeofday(nullptr, &tz) == 0;
    }
    std::ofstream out(Root() + "/sim/kernel_tz.conf", std::ios::trunc);
    out << "minuteswest=\"" << minutesWest << "\"\n";
    out.flush();
    return static_cast<bool>(out);
}

bool HostName(std::string *pName) {
    if (Root().empty()) {
        char name[256] = {};
        // One byte is kept back so the zero-filled buffer stays terminated even when the name is
        // cut short.
        if (gethostname(name, sizeof name - 1) != 0) {
            return false;
        }
        *pName = name;
        return true;
    }
    std::ifstream in(Root() + "/etc/hostname");
    // Only the first line counts; a missing file or an empty first line gives false.
    return static_cast<bool>(std::getline(in, *pName)) && !pName->empty();
}

}  // namespace platform
