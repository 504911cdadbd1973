// Installs a time zone: the zone file as "/etc/localtime", the "timezone"
// key, "/etc/TZ", the clock file and the kernel's time-zone offset.
//
// Only zones of the zone list are installed, and the name must be a plain
// file name, so that no name reaches outside the zone directory. Every file
// is replaced through a synced temporary file; the clock file's daylight flag
// comes from the new zone's own rules.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/whole_file.h"
#include "qlib/file.h"
#include "qlib/settings.h"
#include "quil/time.h"
#include "time/time_internal.h"

namespace {

using namespace quil::time;

constexpr int kErrCopy = 0x8000;
constexpr int kShortZoneSize = 80;

// Replaces `target` (an appliance path) with `content`. 0 or an error code.
int ReplaceFile(const char *target, const std::string &content) {
    return qlib::ReplaceWholeFile(platform::Resolve(target), content);
}

// The zone's POSIX TZ string from the zone list; "" when it has none.
std::string ShortZone(const char *szZone) {
    char value[kShortZoneSize] = {};
    if (QLIBCFileGetKeyValue(QUIL_ZONE_LIST, szZone, value, sizeof value, 0) <= 0) {
        return "";
    }
    return value;
}

class ZoneInstall {
public:
    explicit ZoneInstall(const char *zone) : zone_(zone), file_(std::string(QUIL_ZONE_DIR) + zone) {}

    int Run() {
        shortZone_ = ShortZone(zone_);
        struct stat st {};
        if (!IsZoneName(zone_) || shortZone_.empty() || lstat(platform::Resolve(file_).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode)) {
            platform::Log(LOG_ERR, "%s(%d): stat [%s] failed", "QUILZoneSet", __LINE__, file_.c_str());
            QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
            return -1;
        }
        std::string data;
        if (!qlib::ReadWholeFile(platform::Resolve(file_), &data) || ReplaceFile(QUIL_LOCALTIME, data) != 0) {
            platform::Log(LOG_ERR, "%s(%d): call system[%s] failed", "QUILZoneSet", __LINE__,
                          ("/bin/cp -f " + file_ + " " QUIL_LOCALTIME).c_str());
            QLIB_RAISE(kErrCopy);
            return -1;
        }
        if (qlib::settings::Set("timezone", zone_) != 0) {
            platform::Log(LOG_ERR, "%s(%d): set key value failed for timezone [%s]", "QUILZoneSet", __LINE__, zone_);
        }
        if (ReplaceFile(QUIL_TZ_FILE, shortZone_ + "\n") != 0) {
            platform::Log(LOG_ERR, "%s(%d): write %s failed", "QUILZoneSet", __LINE__, QUIL_TZ_FILE);
        }
        return WriteClock(data);
    }

private:
    // The zone's rules: the zone file's own footer, else the zone list's string.
    PosixZone Rules(const std::string &data) const {
        std::optional<std::string> footer;
        if (data.size() > 5 && data.compare(0, 4, "TZif") == 0) {
            footer = ZoneFileFooter(platform::Resolve(file_));
        }
        std::optional<PosixZone> rules = ParsePosixZone(footer && !footer->empty() ? *footer : shortZone_);
        return rules ? *rules : PosixZone{};
    }

    int WriteClock(const std::string &data) {
        const PosixZone rules = Rules(data);
        char clock[512];
        std::snprintf(clock, sizeof clock, "ZONE=Timezone/%s\nUTC=%s\nARC=false\n", zone_,
                      rules.daylight ? "true" : "false");
        if (const int code = ReplaceFile(QUIL_CLOCK_FILE, clock); code != 0) {
            platform::Log(LOG_ERR, "%s(%d): fsync failed", "QUILZoneSet", __LINE__);
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
        if (!platform::SetKernelTimeZone(rules.minutesWest)) {
            platform::Log(LOG_ERR, "%s(%d): settimeofday failed", "QUILZoneSet", __LINE__);
        }
        return 1;
    }

    const char *zone_;
    std::string file_;
    std::string shortZone_;
};

}  // namespace

int QUILZoneSet(const char *szZone) {
    if (szZone == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): szZone input null", "QUILZoneSet", __LINE__);
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    return ZoneInstall(szZone).Run();
}
