// The partition query through the appliance's partition tool.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/raii.h"
#include "platform/path.h"
#include "updater/facts.h"

namespace {

std::string_view DiskName(std::string_view disk) {
    if (disk.starts_with("/dev/")) {
        disk.remove_prefix(5);
    }
    return disk;
}

std::string QueryCommand(int n, std::string_view disk) {
    const std::string device = platform::Resolve("/dev/" + std::string(DiskName(disk)));
    return platform::ShellQuote(platform::Program("/sbin/sfdisk")) + " -l -uS -N" + std::to_string(n) + " " +
           platform::ShellQuote(device) + " 2>/dev/null";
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
    qlib::UniquePipe pipe(popen(QueryCommand(n, szDisk).c_str(), "r"));
    if (!pipe) {
        return -1;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return -1;
    }
    uint64_t sectors = 0;
    if (!ParseLine(line, pStart, &sectors, pId)) {
        return -1;
    }
    return static_cast<int64_t>(sectors);
}
