// The partition query through the appliance's partition tool.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/path.h"
#include "updater/common/execute.h"
#include "updater/facts.h"

namespace {

constexpr size_t kLineBuffer = 256;

std::string_view DiskName(std::string_view disk) {
    if (disk.starts_with("/dev/")) {
        disk.remove_prefix(5);
    }
    return disk;
}

platform::Command QueryCommand(int n, std::string_view disk) {
    const std::string device = platform::Resolve("/dev/" + std::string(DiskName(disk)));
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
        pos = std::min(line.find_first_of(kBlanks, begin), line.size());
        field = std::string(line.substr(begin, pos - begin));
    }
    if (pos >= line.size()) {
        return false;
    }
    *pStart = std::strtoull(fields[1].c_str(), nullptr, 10);
    *pSectors = std::strtoull(fields[3].c_str(), nullptr, 10);
    *pId = static_cast<unsigned>(std::strtoul(fields[4].c_str(), nullptr, 16));
    return true;
}

}  // namespace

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
    return static_cast<int64_t>(sectors);
}
