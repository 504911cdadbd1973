// Shared pieces of the time module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quil::time {

// What a POSIX TZ string ("CET-1CEST,M3.5.0,M10.5.0/3") says: the standard
// offset in minutes west of UTC and whether the zone has daylight-saving time.
struct PosixZone {
    int minutesWest = 0;
    bool daylight = false;
};
std::optional<PosixZone> ParsePosixZone(std::string_view tz);

// The POSIX TZ string at the end of a zone file (TZif version 2 and later).
std::optional<std::string> ZoneFileFooter(const std::string &path);

// A zone name that can stand in a path: no "/", not "." or "..".
inline bool IsZoneName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

}  // namespace quil::time
