// Reading a zone's POSIX TZ string.
#include <cctype>

#include "qlib/base/whole_file.h"
#include "time/time_internal.h"

namespace quil::time {

namespace {

// Skips a zone abbreviation: letters, or "<...>".
bool SkipName(std::string_view tz, size_t *pos) {
    // A quoted name such as "<+03>" runs to the first '>' after it, so digits and signs may stand
    // inside.
    if (*pos < tz.size() && tz[*pos] == '<') {
        const size_t end = tz.find('>', *pos);
        if (end == std::string_view::npos) {
            return false;
        }
        *pos = end + 1;
        return true;
    }
    const size_t start = *pos;
    while (*pos < tz.size() && std::isalpha(static_cast<unsigned char>(tz[*pos]))) {
        ++*pos;
    }
    // An unquoted name needs three or more letters: "CET" passes, "X" or none fails.
    return *pos - start >= 3;
}

// Reads "[+-]hh[:mm[:ss]]" as minutes.
bool ReadOffset(std::string_view tz, size_t *pos, int *minutes) {
    int sign = 1;
    if (*pos < tz.size() && (tz[*pos] == '+' || tz[*pos] == '-')) {
        sign = tz[*pos] == '-' ? -1 : 1;
        ++*pos;
    }
    // Seconds are read but never used: "5:30:15" yields 5*60+30 = 330 minutes.
    int parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*pos >= tz.size() || tz[*pos] != ':') {
                break;
            }
            ++*pos;
        }
        const size_t start = *pos;
        while (*pos < tz.size() && std::isdigit(static_cast<unsigned char>(tz[*pos]))) {
            parts[i] = parts[i] * 10 + (tz[*pos] - '0');
            ++*pos;
        }
        // Each part present needs a digit, so "1:" fails the whole offset.
        if (*pos == start) {
            return false;
        }
    }
    *minutes = sign * (parts[0] * 60 + parts[1]);
    return true;
}

}  // namespace

std::optional<PosixZone> ParsePosixZone(std::string_view tz) {
    size_t pos = 0;
    PosixZone zone;
    // "CET-1CEST,M3.5.0,M10.5.0/3" gives minutesWest -60, since POSIX offsets count west.
    if (!SkipName(tz, &pos) || !ReadOffset(tz, &pos, &zone.minutesWest)) {
        return std::nullopt;
    }
    // Any text after the offset, such as "CEST", marks daylight time; the rules that follow are
    // not checked.
    zone.daylight = pos < tz.size();
    return zone;
}

std::optional<std::string> ZoneFileFooter(const std::string &path) {
    std::string bytes;
    if (!qlib::ReadWholeFile(path, &bytes) || bytes.size() < 6 || bytes.compare(0, 4, "TZif") != 0 || bytes[4] < '2' || bytes.back() != '\n') {
        return std::nullopt;
    }
    // Searching from before the last newline finds the one opening the footer; "...\nEST5\n"
    // yields "EST5".
    const size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    return bytes.substr(start + 1, bytes.size() - start - 2);
}

}  // namespace quil::time
