// Adds many addresses to the auto-block list in one rewrite of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "autoblock/autoblock_internal.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "quil/autoblock.h"

namespace {

using namespace quil::autoblock;

constexpr long kSecondsPerDay = 86400;
constexpr unsigned kEventAutoBlockAdd = 0x12A00003;

// Removes the temporary file unless the rename took it.
struct TempFile {
    explicit TempFile(int descriptor) : fd(descriptor) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile() {
        if (fd >= 0) {
            QUILAutoBlockFileClose(fd);
        }
        if (!renamed) {
            unlink(platform::Resolve(QUIL_AUTOBLOCK_DENY_TMP).c_str());
        }
    }
    int fd;
    bool renamed = false;
};

int KeepRecord(const QUILAUTOBLOCKRECORD *pRecord, void *pArg) {
    static_cast<std::vector<QUILAUTOBLOCKRECORD> *>(pArg)->push_back(*pRecord);
    return 0;
}

// The live, unexpired records of the list, in file order (none when the list
// is missing or empty). false on failure.
bool ReadLive(const QUILAUTOBLOCKCONF &conf, time_t now, std::vector<QUILAUTOBLOCKRECORD> *records) {
    struct stat st {};
    if (stat(platform::Resolve(QUIL_AUTOBLOCK_DENY_FILE).c_str(), &st) != 0) {
        if (errno != ENOENT) {
            platform::Log(LOG_ERR, "%s:%d Fail to stat [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__,
                          QUIL_AUTOBLOCK_DENY_FILE, errno);
        }
        return true;
    }
    if (st.st_size == 0) {
        return true;
    }
    QUILAUTOBLOCKWALK walk{};
    walk.szFile = QUIL_AUTOBLOCK_DENY_FILE;
    walk.iFlags = O_RDONLY;
    walk.iLockOp = LOCK_SH;
    walk.iProt = PROT_READ;
    walk.now = now;
    walk.expireSeconds = conf.expireDays * kSecondsPerDay;
    walk.iAction = QUIL_AUTOBLOCK_WALK_CALLBACK;
    walk.pfnCallback = KeepRecord;
    return AutoBlockIMmapProcess(&walk, -1, records) >= 0;
}

// The addresses in the order their records end the list: an address given
// twice takes the place of its last mention, as when added one at a time.
std::vector<std::string> ByLastMention(const std::vector<std::string> &ips) {
    std::vector<std::string> order;
    for (auto it = ips.rbegin(); it != ips.rend(); ++it) {
        if (std::find(order.begin(), order.end(), *it) == order.end()) {
            order.push_back(*it);
        }
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// The new list: the old records of other addresses, then one record per
// address at `now`.
std::vector<QUILAUTOBLOCKRECORD> NewList(const std::vector<QUILAUTOBLOCKRECORD> &old,
                                         const std::vector<std::string> &ips, time_t now) {
    const std::set<std::string> added(ips.begin(), ips.end());
    std::vector<QUILAUTOBLOCKRECORD> records;
    for (const QUILAUTOBLOCKRECORD &record : old) {
        if (added.count(record.szIP) == 0) {
            records.push_back(record);
        }
    }
    for (const std::string &ip : ByLastMention(ips)) {
        QUILAUTOBLOCKRECORD record{};
        record.time = static_cast<uint32_t>(now);
        std::strncpy(record.szIP, ip.c_str(), sizeof record.szIP - 1);
        records.push_back(record);
    }
    return records;
}

int WriteRecords(int fd, const std::vector<QUILAUTOBLOCKRECORD> &records) {
    const size_t bytes = records.size() * sizeof(QUILAUTOBLOCKRECORD);
    return write(fd, records.data(), bytes) == static_cast<ssize_t>(bytes) && fsync(fd) == 0 ? 0 : -1;
}

std::string TimeText(time_t now) {
    std::tm tm{};
    char text[64] = {};
    if (!platform::LocalTime(now, &tm) || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm) == 0) {
        return "00:00:00";
    }
    return text;
}

// The system-log event and the notification of each new block. The spool
// gets every record, in the order of the additions one by one, with one
// write and one sync.
void Announce(const std::vector<std::string> &ips, const QUILAUTOBLOCKCONF &conf, time_t now) {
    if (ips.empty()) {
        return;
    }
    char event[32];
    std::snprintf(event, sizeof event, "0x%08X", kEventAutoBlockAdd);
    std::string host;
    const bool named = platform::HostName(&host);
    const std::string time = named ? TimeText(now) : std::string();
    std::vector<std::string> records;
    for (const std::string &ip : ips) {
        platform::Log(LOG_INFO, "event 0x%08X: %s blocked at %lld", kEventAutoBlockAdd, ip.c_str(),
                      static_cast<long long>(now));
        records.push_back(std::string("event\t") + event + "\t" + ip + "\t" + std::to_string(now));
        if (named) {
            records.push_back("notify\tAutoBlockAdd\t%HOSTNAME%=" + host + "\t%AUTOBLOCK_TIME%=" + time +
                              "\t%CLIENT_IP%=" + ip + "\t%AUTOBLOCK_ATTEMPTS%=" + std::to_string(conf.attempts) +
                              "\t%AUTOBLOCK_ATTEMPT_MIN%=" + std::to_string(conf.minutes));
        }
    }
    SpoolAppend(records);
    if (!named) {
        QLIB_RAISE(kErrHostName);
    }
}

// The addresses that were not listed before, each once, in the order given.
std::vector<std::string> Newcomers(const std::vector<QUILAUTOBLOCKRECORD> &old, const std::vector<std::string> &ips) {
    std::set<std::string> listed;
    for (const QUILAUTOBLOCKRECORD &record : old) {
        listed.insert(record.szIP);
    }
    std::vector<std::string> newcomers;
    for (const std::string &ip : ips) {
        if (listed.insert(ip).second) {
            newcomers.push_back(ip);
        }
    }
    return newcomers;
}

// Is every character of the address printable and not blank? The readers
// tell the 44-byte form from the old one by exactly that text (see
// autoblock_file_record_size.cpp): one record with another byte would make
// the whole list read as 8-byte records.
bool IsRecordText(const std::string &ip) {
    return std::all_of(ip.begin(), ip.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 0x20 && c < 0x7F;
    });
}

// Keeps the addresses that fit a record; each refused one is logged,
// recorded as a bad argument and marked -1 in *results.
std::vector<std::string> Acceptable(const std::vector<std::string> &ips, std::vector<int> *results) {
    std::vector<std::string> accepted;
    for (size_t i = 0; i < ips.size(); ++i) {
        const std::string &ip = ips[i];
        if (QLIB_BAD_ARG(ip.size() < QUIL_AUTOBLOCK_IP_SIZE && ip.find('\0') == std::string::npos, ip.size()) ||
            QLIB_BAD_ARG(!ip.empty() && IsRecordText(ip), 0)) {
            (*results)[i] = -1;
            continue;
        }
        accepted.push_back(ip);
    }
    return accepted;
}

// Marks every accepted address failed.
int FailAccepted(std::vector<int> *results) {
    std::replace(results->begin(), results->end(), 0, -1);
    return -1;
}

}  // namespace

// The list is rewritten through its working file, locked from before the
// old records are read until the rename, as one addition does.
int QUILAutoBlockIPAddMany(const std::vector<std::string> &ips, std::vector<int> *pResults) {
    std::vector<int> own;
    std::vector<int> *results = pResults != nullptr ? pResults : &own;
    results->assign(ips.size(), 0);
    const std::vector<std::string> accepted = Acceptable(ips, results);
    const bool allAccepted = accepted.size() == ips.size();
    if (accepted.empty()) {
        return allAccepted ? 0 : -1;
    }
    QUILAUTOBLOCKCONF conf{};
    QUILAutoBlockConfGet(&conf);  // without a rule, blocks never expire
    const time_t now = platform::Now();
    TempFile temp(QUILAutoBlockFileOpen(QUIL_AUTOBLOCK_DENY_TMP, O_WRONLY | O_CREAT | O_TRUNC, LOCK_EX));
    if (temp.fd < 0) {
        platform::Log(LOG_ERR, "%s:%d Fail to open [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__,
                      QUIL_AUTOBLOCK_DENY_TMP, errno);
        QLIB_RAISE(QLIB_ERR_OPEN);
        return FailAccepted(results);
    }
    std::vector<QUILAUTOBLOCKRECORD> old;
    if (!ReadLive(conf, now, &old)) {
        return FailAccepted(results);
    }
    if (WriteRecords(temp.fd, NewList(old, accepted, now)) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return FailAccepted(results);
    }
    if (std::rename(platform::Resolve(QUIL_AUTOBLOCK_DENY_TMP).c_str(),
                    platform::Resolve(QUIL_AUTOBLOCK_DENY_FILE).c_str()) != 0) {
        QLIB_RAISE(QLIB_ERR_RENAME);
        return FailAccepted(results);
    }
    temp.renamed = true;
    Announce(Newcomers(old, accepted), conf, now);
    return allAccepted ? 0 : -1;
}
