// Appends one record to a wrap-around log file. Offsets and lengths read from
// the file are checked against the file's limits before they are used.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "eventlog/eventlog_internal.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/retry.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"

namespace quil::eventlog {

namespace {

constexpr int kAttempts = 10;
constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr mode_t kLogMode = 0600;

class LogFile {
public:
    LogFile(int fd, uint32_t maxSize) : fd_(fd), max_(maxSize) {}

    bool ReadU32(uint32_t offset, uint32_t *value) const {
        uint8_t bytes[4];
        if (pread(fd_, bytes, sizeof bytes, offset) != static_cast<ssize_t>(sizeof bytes)) {
            return false;
        }
        *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        return true;
    }

    bool Write(uint32_t offset, const void *data, size_t n) const {
        const ssize_t written = pwrite(fd_, data, n, offset);
        if (written != static_cast<ssize_t>(n)) {
            platform::Log(LOG_ERR, "%s:%d QUILLogWriteByte(): write() error!, input count is [%d]", QLIB_MODULE,
                          __LINE__, static_cast<int>(n));
            return false;
        }
        return true;
    }

    bool WriteU32(uint32_t offset, uint32_t value) const {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return Write(offset, bytes, sizeof bytes);
    }

    bool WriteWrapMark(uint32_t offset) const {
        const uint8_t zero[kWrapMarkSize] = {};
        return Write(offset, zero, sizeof zero);
    }

    // The length of the record at `offset`: 0 for the wrap mark, -1 when it
    // cannot be read or does not describe a record inside the file's limits.
    long RecordLength(uint32_t offset) const {
        uint8_t bytes[2];
        if (offset < kHeaderSize || offset + kWrapMarkSize > max_ ||
            pread(fd_, bytes, sizeof bytes, offset) != static_cast<ssize_t>(sizeof bytes)) {
            return -1;
        }
        const uint32_t length = bytes[0] | bytes[1] << 8;
        if (length == 0) {
            return 0;
        }
        if (length < kRecordHeaderSize || offset + length > max_) {
            return -1;
        }
        return length;
    }

    // Reads the offsets; a file without the magic or with offsets outside the
    // record area is started afresh.
    bool ReadOffsets(uint32_t *oldest, uint32_t *next) const {
        char magic[4];
        const bool known = pread(fd_, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
                           std::string_view(magic, sizeof magic) == kMagic && ReadU32(kOldestOffset, oldest) &&
                           ReadU32(kNextOffset, next) && *oldest >= kHeaderSize && *next >= kHeaderSize &&
                           *oldest < max_ && *next < max_;
        if (known) {
            return true;
        }
        *oldest = kHeaderSize;
        *next = kHeaderSize;
        const uint8_t header[kHeaderSize] = {'Q', 'U', 'I', 'L', 0, 0, 0, 0, kHeaderSize, 0, 0, 0, kHeaderSize, 0, 0, 0};
        return Write(0, header, sizeof header);
    }

    uint32_t max() const { return max_; }

private:
    int fd_;
    uint32_t max_;
};

// The file has wrapped (next < oldest): drop the oldest records until the
// gap before them holds the record.
bool MakeRoomWrapped(const LogFile &file, uint32_t b, uint32_t &g, uint32_t &h) {
    uint32_t gap = g - h;
    bool wrapped = false;
    while (gap <= b) {
        const long length = file.RecordLength(g);
        if (length < 0) {
            return false;
        }
        if (length > 0) {
            g += static_cast<uint32_t>(length);
            gap += static_cast<uint32_t>(length);
        } else {
            if (wrapped) {
                return false;
            }
            wrapped = true;
            gap = file.max() - h - kWrapMarkSize;
            if (gap < b) {
                if (!file.WriteWrapMark(h)) {
                    return false;
                }
                h = kHeaderSize;
                const long first = file.RecordLength(kHeaderSize);
                if (first <= 0) {
                    return false;
                }
                g = kHeaderSize + static_cast<uint32_t>(first);
                gap = static_cast<uint32_t>(first);
            } else {
                g = kHeaderSize;
            }
        }
        if (!file.WriteU32(kOldestOffset, g)) {
            return false;
        }
    }
    return true;
}

// The file has not wrapped: write at the end, or mark the wrap and drop the
// oldest records until the start holds the record.
bool MakeRoomStraight(const LogFile &file, uint32_t b, uint32_t &g, uint32_t &h) {
    if (h + kWrapMarkSize <= file.max() && file.max() - h - kWrapMarkSize >= b) {
        return true;
    }
    if (!file.WriteWrapMark(h)) {
        return false;
    }
    uint32_t dropped = 0;
    while (dropped <= b) {
        const long length = file.RecordLength(g);
        if (length <= 0) {
            break;   // the wrap mark: every record is gone
        }
        g += static_cast<uint32_t>(length);
        dropped += static_cast<uint32_t>(length);
        if (!file.WriteU32(kOldestOffset, g)) {
            return false;
        }
    }
    h = kHeaderSize;
    return true;
}

// Opens (or makes) the log file, trying again only while the failure may
// pass: a read-only or full file system fails at once.
int OpenWithRetries(const std::string &path) {
    for (int count = 1;; ++count) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLogMode);
        if (fd >= 0) {
            return fd;
        }
        platform::Log(LOG_ERR, "%s:%d count=%d, errno=%d/%m", QLIB_MODULE, __LINE__, count, errno);
        if (count >= kAttempts || !platform::ErrorMayPass(errno)) {
            platform::Log(LOG_ERR, "%s:%d logfile %s open error while writing!", QLIB_MODULE, __LINE__, path.c_str());
            return -1;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Without the lock another writer may be appending: the event is refused.
bool LockWithRetries(int fd) {
    for (int count = 1;; ++count) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (!platform::ErrorMayPass(errno)) {
            platform::Log(LOG_ERR, "%s:%d the log file cannot be locked (%m), the event is not written.", QLIB_MODULE,
                          __LINE__);
            return false;
        }
        if (count >= kAttempts) {
            platform::Log(LOG_ERR, "%s:%d the log file stays locked, the event is not written.", QLIB_MODULE,
                          __LINE__);
            return false;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

}  // namespace

int AppendRecord(const std::string &logPath, uint32_t maxSize, const std::string &record) {
    const auto b = static_cast<uint32_t>(record.size());
    if (maxSize < kHeaderSize + b + kWrapMarkSize) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);   // the record can never fit
        return -1;
    }
    const qlib::UniqueFd fd(OpenWithRetries(platform::Resolve(logPath)));
    if (!fd) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    if (!LockWithRetries(fd.get())) {
        QLIB_RAISE(QLIB_ERR_LOCK);
        return -1;
    }
    const LogFile file(fd.get(), maxSize);
    uint32_t g = 0;
    uint32_t h = 0;
    const bool written = file.ReadOffsets(&g, &h) &&
                         (h < g ? MakeRoomWrapped(file, b, g, h) : MakeRoomStraight(file, b, g, h)) &&
                         file.Write(h, record.data(), record.size()) && file.WriteU32(kNextOffset, h + b) &&
                         fsync(fd.get()) == 0 && fchmod(fd.get(), kLogMode) == 0;
    flock(fd.get(), LOCK_UN);
    if (!written) {
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace quil::eventlog
