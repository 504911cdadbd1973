// The partition query through the appliance's partition tool.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "qlib/str.h"
#include "updater/common/log.h"
#include "updater/common/execute.h"
#include "updater/facts.h"

namespace {

// The buffer size handed to UPDTCommandFirstLine for the tool's first output line.
constexpr size_t kLineBuffer = 256;
// A partition's id (its type) is one byte, printed in hexadecimal.
constexpr unsigned kIdMax = 0xFF;

// Strips one leading "/dev/", so "/dev/sda" and "sda" name the same disk; any other form passes
// unchanged.
std::string_view DiskName(std::string_view disk) {
    if (disk.starts_with("/dev/")) {
        disk.remove_prefix(5);
    }
    return disk;
}

platform::Command QueryCommand(int n, std::string_view disk) {
    const std::string device = platform::Resolve("/dev/" + std::string(DiskName(disk)));
    // For n = 2 and disk "sda", this runs sfdisk -l -uS -N2 on the resolved "/dev/sda", listing
    // partition 2 in sectors.
    return {"/sbin/sfdisk", {"-l", "-uS", "-N" + std::to_string(n), device}};
}

// "<device> <start> <end> <sectors> <id> ...": the id must be followed by a blank.
bool ParseLine(std::string_view line, uint64_t *pStart, uint64_t *pSectors, unsigned *pId) {
    constexpr std::string_view kBlanks = " \t";
    std::string fields[5];
    size_t pos = 0;
    for (std::string &field : fields) {
        const size_t begin = line.find_first_not_of(kBlanks, pos);
        if (begin == std::string_view::npos) {
            return false;
        }
        // A field that runs to the line's end leaves pos at line.size(), which the check below
        // refuses after the fifth field.
        pos = std::min(line.find_first_of(kBlanks, begin), line.size());
        field = std::string(line.substr(begin, pos - begin));
    }
    if (pos >= line.size()) {
        return false;
    }
    // Sector counts are handed on as signed 64-bit numbers.
    const std::optional<uint64_t> start = qlib::ParseNumber<uint64_t>(fields[1], 0, INT64_MAX);
    const std::optional<uint64_t> sectors = qlib::ParseNumber<uint64_t>(fields[3], 0, INT64_MAX);
    // The id is read in base 16 and must fit one byte: "83" gives 0x83, while "100" fails.
    const std::optional<unsigned> id = qlib::ParseNumber<unsigned>(fields[4], 0, kIdMax, 16);
    // Only the first bad field is logged, checked in the order start, sectors, id.
    for (const auto &[field, ok] : {std::pair{&fields[1], start.has_value()}, std::pair{&fields[3], sectors.has_value()},
                                    std::pair{&fields[4], id.has_value()}}) {
        if (!ok) {
            UPDT_LOG(LOG_ERR, "bad partition field [%s] in: %.*s", field->c_str(), static_cast<int>(line.size()),
                     line.data());
            return false;
        }
    }
    *pStart = *start;
    *pSectors = *sectors;
    *pId = *id;
    return true;
}

}  // namespace

// Returns partition n's sector count and fills in its start and id. It gives -1 on bad arguments,
// on no output line from the tool, or on a line that does not parse.
int64_t RCPartitionConfigs(int n, const char *szDisk, uint64_t *pStart, unsigned *pId) {
    if (szDisk == nullptr || n <= 0 || pStart == nullptr || pId == nullptr) {
        return -1;
    }
    platform::CommandStreams streams;
    streams.quiet = true;  // its complaints are not ours to show
    std::string line;
    if (!UPDTCommandFirstLine(QueryCommand(n, szDisk), kLineBuffer, &line, streams)) {
        return -1;
    }
    uint64_t sectors = 0;
    if (!ParseLine(line, pStart, &sectors, pId)) {
        return -1;
    }
    // The cast cannot overflow, because ParseLine caps sectors at INT64_MAX.
    return static_cast<int64_t>(sectors);
}
