// Walks the live, unexpired records of a block-list file through memory
// mappings of a fixed number of records at a time.
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "autoblock/autoblock_internal.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "qlib/base/raise.h"
#include "quil/autoblock.h"

namespace {

using quil::autoblock::IsLive;

// Owns a mapping.
class Mapping {
public:
    // Takes mmap's result as it is, MAP_FAILED included, so a failed mapping can be held and
    // tested with ok().
    Mapping(void *address, size_t size) : address_(address), size_(size) {}
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        // Only a mapping that succeeded is unmapped, with the same length it was mapped with.
        if (address_ != MAP_FAILED) {
            munmap(address_, size_);
        }
    }
    bool ok() const { return address_ != MAP_FAILED; }
    unsigned char *bytes() const { return static_cast<unsigned char *>(address_); }

private:
    void *address_;
    size_t size_;
};

// Owns the descriptor of the walked file.
struct WalkedFile {
    explicit WalkedFile(int descriptor) : fd(descriptor) {}
    WalkedFile(const WalkedFile &) = delete;
    WalkedFile &operator=(const WalkedFile &) = delete;
    // A failed open's -1 reaches QUILAutoBlockFileClose, which ignores it; otherwise the lock
    // taken by the open lasts until this object goes away.
    ~WalkedFile() { QUILAutoBlockFileClose(fd); }
    int fd;
};

// A record of either form in the 44-byte form.
QUILAUTOBLOCKRECORD Decode(const unsigned char *bytes, int cbRecord) {
    QUILAUTOBLOCKRECORD record{};
    // A 44-byte record is copied whole, and the last byte of its text field is forced to NUL so
    // the string compares below stop inside the field.
    if (cbRecord == QUIL_AUTOBLOCK_RECORD_SIZE) {
        std::memcpy(&record, bytes, sizeof record);
        record.szIP[QUIL_AUTOBLOCK_IP_SIZE - 1] = '\0';
        return record;
    }
    // An 8-byte record keeps its time; an all-zero address leaves the text empty, so IsLive treats
    // the record as cleared.
    QUILAUTOBLOCKRECORDV4 old{};
    std::memcpy(&old, bytes, sizeof old);
    record.time = old.time;
    if (old.addr[0] != 0 || old.addr[1] != 0 || old.addr[2] != 0 || old.addr[3] != 0) {
        inet_ntop(AF_INET, old.addr, record.szIP, sizeof record.szIP);
    }
    return record;
}

// Applies one walk action to each live, unexpired record; Start must run first, because Run starts
// from the result Start sets and never resets it.
class Walk {
public:
    Walk(QUILAUTOBLOCKWALK *walk, int fdOut, void *arg) : walk_(*walk), fdOut_(fdOut), arg_(arg) {}

    // Runs the action over the mapped records. Returns the action's result.
    int Run(int fd) {
        // Each mapping covers a fixed count of records from offStart, and the loop goes on while a
        // whole record fits. For example, 44-byte records in a 100-byte file give two records and
        // leave the last 12 bytes unread.
        const off_t chunk = static_cast<off_t>(walk_.cbRecord) * QUIL_AUTOBLOCK_RECORDS_PER_MAP;
        for (off_t offset = walk_.offStart; offset + walk_.cbRecord <= walk_.cbFile; offset += chunk) {
            const off_t length = std::min(chunk, walk_.cbFile - offset);
            const Mapping mapping(mmap(nullptr, static_cast<size_t>(length), walk_.iProt, MAP_SHARED, fd, offset),
                                  static_cast<size_t>(length));
            if (!mapping.ok()) {
                platform::Log(LOG_ERR, "%s:%d mmap() failed!! errno=[%d/%m]", QLIB_MODULE, __LINE__, errno);
                QLIB_RAISE(quil::autoblock::kErrMmap);
                return -1;
            }
            const off_t count = length / walk_.cbRecord;
            for (off_t i = 0; i < count; ++i) {
                if (Visit(mapping.bytes() + i * walk_.cbRecord) < 0) {
                    return -1;
                }
                // Only FIND sets the stop flag, once its address is met.
                if (stop_) {
                    return result_;
                }
            }
            // Records kept from this mapping are written before the next one is mapped, so the
            // buffer never holds more than one mapping's records.
            if (Flush() != 0) {
                return -1;
            }
        }
        return result_;
    }

    int Result() const { return result_; }

    void Start() {
        switch (walk_.iAction) {
            case QUIL_AUTOBLOCK_WALK_COPY_EXCEPT:
                // COPY_EXCEPT ends at 1 when the address is absent and at 0 once it is met; FIND
                // starts at 0 and ends at 1 only on a match.
                result_ = 1;  // until the address is met
                break;
            default:
                result_ = 0;
        }
    }

private:
    bool Expired(const QUILAUTOBLOCKRECORD &record) const {
        // A zero expiry never expires. Otherwise, time 1000 with 86400 seconds counts as expired
        // from now 87400 on. Both sides are widened to long long before the addition.
        return walk_.expireSeconds != 0 &&
               static_cast<long long>(record.time) + walk_.expireSeconds <= static_cast<long long>(walk_.now);
    }

    bool InList(const char *ip) const {
        // The argument is a null-terminated array of strings; a null array is an empty list, so
        // every record is kept.
        for (const char *const *p = static_cast<const char *const *>(arg_); p != nullptr && *p != nullptr; ++p) {
            if (std::strcmp(*p, ip) == 0) {
                return true;
            }
        }
        return false;
    }

    int Visit(unsigned char *bytes) {
        const QUILAUTOBLOCKRECORD record = Decode(bytes, walk_.cbRecord);
        // Every action skips cleared, empty-address and expired records.
        if (!IsLive(record) || Expired(record)) {
            return 0;
        }
        const char *wanted = static_cast<const char *>(arg_);
        switch (walk_.iAction) {
            case QUIL_AUTOBLOCK_WALK_COPY_EXCEPT:
                if (std::strcmp(record.szIP, wanted) == 0) {
                    result_ = 0;
                    return 0;
                }
                // Every record with the address is dropped, not only the first.
                return Keep(record);
            case QUIL_AUTOBLOCK_WALK_COPY_EXCEPT_LIST:
                return InList(record.szIP) ? 0 : Keep(record);
            case QUIL_AUTOBLOCK_WALK_CLEAR:
                if (std::strcmp(record.szIP, wanted) == 0) {
                    // Zeroing the whole 44-byte record in the shared mapping makes later walks
                    // treat it as cleared; with a writable iProt the change reaches the file.
                    std::memset(bytes, 0, QUIL_AUTOBLOCK_RECORD_SIZE);
                }
                return 0;
            case QUIL_AUTOBLOCK_WALK_FIND:
                if (std::strcmp(record.szIP, wanted) == 0) {
                    result_ = 1;
                    stop_ = true;
                }
                return 0;
            default:
                // Any other action hands the record, in the 44-byte form, to the callback; a
                // negative return ends the walk with -1.
                return walk_.pfnCallback(&record, arg_) < 0 ? -1 : 0;
        }
    }

    int Keep(const QUILAUTOBLOCKRECORD &record) {
        const auto *bytes = reinterpret_cast<const char *>(&record);
        // Kept records are written in the 44-byte form whatever form was read, so a copy of an
        // 8-byte file comes out in the 44-byte form.
        pending_.insert(pending_.end(), bytes, bytes + sizeof record);
        return 0;
    }

    // Writes the records kept so far to the output.
    int Flush() {
        if (pending_.empty()) {
            return 0;
        }
        // A short write fails the walk; records flushed from earlier mappings stay written.
        const ssize_t written = write(fdOut_, pending_.data(), pending_.size());
        if (written != static_cast<ssize_t>(pending_.size())) {
            QLIB_RAISE(QLIB_ERR_WRITE);
            return -1;
        }
        pending_.clear();
        return 0;
    }

    QUILAUTOBLOCKWALK &walk_;
    int fdOut_;
    void *arg_;
    int result_ = 0;
    bool stop_ = false;
    std::vector<char> pending_;
};

// The copy actions write the records they keep to fdOut.
bool NeedsOutput(int action) {
    return action == QUIL_AUTOBLOCK_WALK_COPY_EXCEPT || action == QUIL_AUTOBLOCK_WALK_COPY_EXCEPT_LIST;
}

// These actions compare each record against one address string passed as the argument.
bool NeedsAddress(int action) {
    return action == QUIL_AUTOBLOCK_WALK_COPY_EXCEPT || action == QUIL_AUTOBLOCK_WALK_CLEAR ||
           action == QUIL_AUTOBLOCK_WALK_FIND;
}

}  // namespace

int AutoBlockIMmapProcess(QUILAUTOBLOCKWALK *pWalk, int fdOut, void *pArg) {
    // Each check runs only after the ones before it pass, so pWalk is tested for null before it is
    // read.
    if (QLIB_BAD_ARG(pWalk != nullptr && pWalk->szFile != nullptr, 0) ||
        QLIB_BAD_ARG(pWalk->iAction >= 0 && pWalk->iAction <= QUIL_AUTOBLOCK_WALK_FIND, pWalk->iAction) ||
        QLIB_BAD_ARG(!NeedsOutput(pWalk->iAction) || fdOut >= 0, fdOut) ||
        QLIB_BAD_ARG(!NeedsAddress(pWalk->iAction) || pArg != nullptr, 0) ||
        QLIB_BAD_ARG(pWalk->iAction != QUIL_AUTOBLOCK_WALK_CALLBACK || pWalk->pfnCallback != nullptr, 0) ||
        QLIB_BAD_ARG(pWalk->offStart >= 0, pWalk->offStart)) {
        return -1;
    }
    // The caller's flags and lock operation decide how the file is opened and locked.
    const WalkedFile file(QUILAutoBlockFileOpen(pWalk->szFile, pWalk->iFlags, pWalk->iLockOp));
    if (file.fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        QLIB_RAISE(QLIB_ERR_STAT);
        return -1;
    }
    // cbFile and cbRecord are written back into the caller's walk description, and the record form
    // must be known before the clear check below.
    pWalk->cbFile = st.st_size;
    pWalk->cbRecord = QUILAutoBlockFileRecordSize(file.fd, st.st_size);
    if (pWalk->cbRecord < 0) {
        return -1;
    }
    // A zero now stands for the current time.
    if (pWalk->now == 0) {
        pWalk->now = platform::Now();
    }
    // Clearing in place rewrites 44-byte records only.
    if (QLIB_BAD_ARG(pWalk->iAction != QUIL_AUTOBLOCK_WALK_CLEAR || pWalk->cbRecord != QUIL_AUTOBLOCK_RECORD_V4_SIZE,
                     pWalk->cbRecord)) {
        return -1;
    }
    Walk walk(pWalk, fdOut, pArg);
    walk.Start();
    // Only an empty file gives record size 0; nothing is mapped then, and the action's starting
    // result is returned, for example 1 for COPY_EXCEPT.
    return pWalk->cbRecord == 0 ? walk.Result() : walk.Run(file.fd);
}
