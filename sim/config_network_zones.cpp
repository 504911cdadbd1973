// The zone directory of the release, from the host's tzdata.
#include <fstream>
#include <iterator>
#include <string>

#include "sim/config_network.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/kv.h"

namespace sim {

namespace {

// Root of the host's tzdata; each zone's tzdata name is appended directly, so the trailing slash
// is needed.
constexpr const char *kHostZoneInfo = "/usr/share/zoneinfo/";
constexpr const char *kZoneDir = "/usr/share/zoneinfo/Timezone/";

// Pairs the name a zone file gets on the appliance with the host tzdata file it is copied from.
struct Zone {
    const char *name;    // the appliance's zone name
    const char *tzdata;  // the tzdata zone
};

// Each entry becomes one file in the zone directory and one line of tzlist, in this order.
constexpr Zone kZones[] = {
    {"Amsterdam", "Europe/Amsterdam"},   {"Athens", "Europe/Athens"},
    {"Auckland", "Pacific/Auckland"},    {"Bangkok", "Asia/Bangkok"},
    {"Berlin", "Europe/Berlin"},         {"Brisbane", "Australia/Brisbane"},
    {"Buenos_Aires", "America/Argentina/Buenos_Aires"},
    {"Cairo", "Africa/Cairo"},           {"Chicago", "America/Chicago"},
    {"Denver", "America/Denver"},        {"Dubai", "Asia/Dubai"},
    {"Ekaterinburg", "Asia/Yekaterinburg"},
    {"GMT", "Etc/GMT"},                  {"Hawaii", "Pacific/Honolulu"},
    {"Helsinki", "Europe/Helsinki"},     {"Hong_Kong", "Asia/Hong_Kong"},
    {"Istanbul", "Europe/Istanbul"},     {"Jerusalem", "Asia/Jerusalem"},
    {"Kolkata", "Asia/Kolkata"},         {"London", "Europe/London"},
    {"Los_Angeles", "America/Los_Angeles"},
    {"Madrid", "Europe/Madrid"},         {"Mexico_City", "America/Mexico_City"},
    {"Moscow", "Europe/Moscow"},         {"New_York", "America/New_York"},
    {"Novosibirsk", "Asia/Novosibirsk"}, {"Paris", "Europe/Paris"},
    {"Rome", "Europe/Rome"},             {"Santiago", "America/Santiago"},
    {"Sao_Paulo", "America/Sao_Paulo"},  {"Seoul", "Asia/Seoul"},
    {"Singapore", "Asia/Singapore"},     {"Sydney", "Australia/Sydney"},
    {"Taipei", "Asia/Taipei"},           {"Tehran", "Asia/Tehran"},
    {"Tokyo", "Asia/Tokyo"},             {"Vladivostok", "Asia/Vladivostok"},
    {"Warsaw", "Europe/Warsaw"},
};

// The POSIX TZ string a zone file carries after its data (TZif version 2
// and later): the text between the last two newlines.
std::string Footer(const std::string &bytes, const std::string &path) {
    // The TZ string has to end in a newline, so anything shorter than two bytes, or not ending in
    // one, has no footer.
    if (bytes.size() < 2 || bytes.back() != '\n') {
        throw SimError(path + " has no TZ string");
    }
    // The search starts before the final newline so that it finds the newline that opens the
    // footer. For "...\nCET-1CEST,M3.5.0,M10.5.0/3\n" that is the newline before "CET", and the
    // substring below drops the final newline.
    const size_t start = bytes.rfind('\n', bytes.size() - 2);
    if (start == std::string::npos) {
        throw SimError(path + " has no TZ string");
    }
    return bytes.substr(start + 1, bytes.size() - start - 2);
}

}  // namespace

// Copies every listed zone and records each zone's TZ string under its appliance name. A missing
// host file throws, leaving the zones before it written.
void WriteZoneData(const ApplianceConfig &config) {
    const std::string dir = config.dir + kZoneDir;
    MakeDirs(dir);
    KeyValues list;
    for (const Zone &zone : kZones) {
        const std::string from = std::string(kHostZoneInfo) + zone.tzdata;
        if (!Exists(from)) {
            throw SimError("missing " + from + ": install tzdata");
        }
        const std::string bytes = ReadFile(from);
        WriteFile(dir + zone.name, bytes);
        list.emplace_back(zone.name, Footer(bytes, from));
    }
    // The list is written after the loop, so tzlist only appears once every zone has been copied.
    WriteKeys(dir + "tzlist", list);
}

}  // namespace sim
