// Adds an address to the auto-block list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "autoblock/autoblock_internal.h"
#include "qlib/base/raise.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/path.h"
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

// Copies the live, unexpired records except those of szIP. Returns 1 when
// szIP was not listed, 0 when it was, -1 on failure.
int CopyOthers(int fdOut, const char *szIP, const QUILAUTOBLOCKCONF &conf, time_t now) {
    struct stat st {};
    if (stat(platform::Resolve(QUIL_AUTOBLOCK_DENY_FILE).c_str(), &st) != 0) {
        if (errno != ENOENT) {
            platform::Log(LOG_ERR, "%s:%d Fail to stat [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__,
                          QUIL_AUTOBLOCK_DENY_FILE, errno);
        }
        return 1;
    }
    if (st.st_size == 0) {
        return 1;
    }
    QUILAUTOBLOCKWALK walk{};
    walk.szFile = QUIL_AUTOBLOCK_DENY_FILE;
    walk.iFlags = O_RDONLY;
    walk.iLockOp = LOCK_SH;
    walk.iProt = PROT_READ;
    walk.now = now;
    walk.expireSeconds = conf.expireDays * kSecondsPerDay;
    walk.iAction = QUIL_AUTOBLOCK_WALK_COPY_EXCEPT;
    return AutoBlockIMmapProcess(&walk, fdOut, const_cast<char *>(szIP));
}

int AppendRecord(int fd, const char *szIP, time_t now) {
    QUILAUTOBLOCKRECORD record{};
    record.time = static_cast<uint32_t>(now);
    std::strncpy(record.szIP, szIP, sizeof record.szIP - 1);
    return write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record) && fsync(fd) == 0 ? 0 : -1;
}

std::string TimeText(time_t now) {
    std::tm tm{};
    char text[64] = {};
    if (!platform::LocalTime(now, &tm) || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm) == 0) {
        return "00:00:00";
    }
    return text;
}

// The system-log event and the notification of a new block.
void Announce(const char *szIP, const QUILAUTOBLOCKCONF &conf, time_t now) {
    platform::Log(LOG_INFO, "event 0x%08X: %s blocked at %lld", kEventAutoBlockAdd, szIP, static_cast<long long>(now));
    char event[32];
    std::snprintf(event, sizeof event, "0x%08X", kEventAutoBlockAdd);
    SpoolAppend(std::string("event\t") + event + "\t" + szIP + "\t" + std::to_string(now));
    std::string host;
    if (!platform::HostName(&host)) {
        QLIB_RAISE(kErrHostName);
        return;
    }
    SpoolAppend("notify\tAutoBlockAdd\t%HOSTNAME%=" + host + "\t%AUTOBLOCK_TIME%=" + TimeText(now) +
                "\t%CLIENT_IP%=" + szIP + "\t%AUTOBLOCK_ATTEMPTS%=" + std::to_string(conf.attempts) +
                "\t%AUTOBLOCK_ATTEMPT_MIN%=" + std::to_string(conf.minutes));
}

// Is every character of the address printable and not blank? The readers
// tell the 44-byte form from the old one by exactly that text (see
// autoblock_file_record_size.cpp): one record with another byte would make
// the whole list read as 8-byte records.
bool IsRecordText(const char *szIP) {
    for (const char *p = szIP; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

// An address of 40 characters or more does not fit the record's text field
// with its terminator, and one with a blank, a control or a non-ASCII
// character is no record text: both are refused.
int QUILAutoBlockIPAdd(const char *szIP) {
    if (QLIB_BAD_ARG(szIP != nullptr && std::strlen(szIP) < QUIL_AUTOBLOCK_IP_SIZE, 0) ||
        QLIB_BAD_ARG(szIP[0] != '\0' && IsRecordText(szIP), 0)) {
        return -1;
    }
    QUILAUTOBLOCKCONF conf{};
    QUILAutoBlockConfGet(&conf);  // without a rule, blocks never expire
    const time_t now = platform::Now();
    TempFile temp(QUILAutoBlockFileOpen(QUIL_AUTOBLOCK_DENY_TMP, O_WRONLY | O_CREAT | O_TRUNC, LOCK_EX));
    if (temp.fd < 0) {
        platform::Log(LOG_ERR, "%s:%d Fail to open [%s], errno=[%d/%m]", QLIB_MODULE, __LINE__,
                      QUIL_AUTOBLOCK_DENY_TMP, errno);
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const int unlisted = CopyOthers(temp.fd, szIP, conf, now);
    if (unlisted < 0) {
        return -1;
    }
    if (AppendRecord(temp.fd, szIP, now) != 0) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    if (std::rename(platform::Resolve(QUIL_AUTOBLOCK_DENY_TMP).c_str(),
                    platform::Resolve(QUIL_AUTOBLOCK_DENY_FILE).c_str()) != 0) {
        QLIB_RAISE(QLIB_ERR_RENAME);
        return -1;
    }
    temp.renamed = true;
    if (unlisted == 1) {
        Announce(szIP, conf, now);
    }
    return 0;
}
