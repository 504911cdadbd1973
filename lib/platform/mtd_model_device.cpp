// A partition of the MTD model opened as an MTD device: the requests of the
// character device, each served as one request of the model.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>

#include "platform/mtd_model_internal.h"

namespace platform::mtdsim {

namespace {

// The ioctls other than MEMGETINFO that the device serves. Ioctl answers any request outside this
// list and MEMGETINFO with ENOTTY, and every request in it needs write access.
constexpr unsigned long kChangingRequests[] = {
    MEMERASE, MEMLOCK, MEMUNLOCK, MTDIOC_MODIFY_PARTITION_SIZE, MTDIOC_MODIFY_FIS_ENTRY,
};

bool IsChangingRequest(unsigned long request) {
    return std::find(std::begin(kChangingRequests), std::end(kChangingRequests), request) !=
           std::end(kChangingRequests);
}

// Copies the ioctl argument into a local value with memcpy, so arg need not be aligned for T and
// the model works on a snapshot of the caller's struct.
template <typename T>
T Argument(const void *arg) {
    T value;
    std::memcpy(&value, arg, sizeof value);
    return value;
}

// Each request builds a fresh Flash, calls Begin with this device's cache, runs its work and then
// Commit. Only the read/write offset and the cache live on between requests.
class PartitionDevice final : public MtdDevice {
public:
    PartitionDevice(std::string dir, unsigned index, int access)
        : dir_(std::move(dir)), index_(index), access_(access) {}

    // Opening does nothing but take in changed files; it is not counted.
    int Open() {
        // Serves as kOpen, so no request is counted and no power cut can fire. It still takes in
        // changed partition files, and it fails with ENODEV when the index has no partition.
        return Serve(Kind::kOpen, [](Flash &) { return 0; });
    }

    ssize_t Read(void *buf, size_t count) override {
        if (access_ == O_WRONLY) {
            return Fail(EBADF);
        }
        if (buf == nullptr && count > 0) {
            return Fail(EFAULT);
        }
        size_t done = 0;
        const int err = Serve(Kind::kOther, [&](Flash &flash) {
            const uint64_t size = flash.PartitionSize(index_);
            // Clamps the read to the partition's end. For example, with size 65536, offset 65000
            // and count 1000, n is 536; at or past the end n is 0 and Read returns 0.
            const size_t n = offset_ >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, size - offset_));
            if (const int read_err = flash.Read(index_, offset_, buf, n)) {
                return read_err;
            }
            offset_ += n;
            done = n;
            return 0;
        });
        return err != 0 ? Fail(err) : static_cast<ssize_t>(done);
    }

    ssize_t Write(const void *buf, size_t count) override {
        if (access_ == O_RDONLY) {
            return Fail(EBADF);
        }
        if (buf == nullptr && count > 0) {
            return Fail(EFAULT);
        }
        size_t done = 0;
        const int err = Serve(Kind::kWrite, [&](Flash &flash) {
            FaultHit hit;
            // The write is counted before the end check, so a write that fails with ENOSPC still
            // uses up a count. hit can carry a corrupt fault that Program applies.
            if (const int fault = CountRequest(flash, kWriteCount, &hit)) {
                return fault;
            }
            const uint64_t size = flash.PartitionSize(index_);
            if (offset_ >= size) {
                return ENOSPC;
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(count, size - offset_));
            // When the power-cut fault fired in Serve, only cut_bytes reach the chip before Serve
            // kills the process.
            if (cut_.cut) {
                n = std::min(n, cut_.cut_bytes);  // the part that reached the flash
            }
            if (const int write_err = flash.Program(index_, offset_, buf, n, hit)) {
                return write_err;
            }
            offset_ += n;
            done = n;
            return 0;
        });
        return err != 0 ? Fail(err) : static_cast<ssize_t>(done);
    }

    int Ioctl(unsigned long request, void *arg) override {
        // Unknown requests are refused before the null and access checks, so they get ENOTTY even
        // with a null arg. Requests refused here are not counted.
        if (request != MEMGETINFO && !IsChangingRequest(request)) {
            return Fail(ENOTTY);
        }
        if (arg == nullptr) {
            return Fail(EFAULT);
        }
        if (request != MEMGETINFO && access_ == O_RDONLY) {
            return Fail(EBADF);
        }
        const int err = Serve(Kind::kOther, [&](Flash &flash) { return Dispatch(flash, request, arg); });
        return err != 0 ? Fail(err) : 0;
    }

private:
    static int Fail(int err) {
        errno = err;
        return -1;
    }

    // What a request is to the power-cut fault.
    enum class Kind { kOpen, kOther, kWrite };

    // One request of the model: 0 or an errno value. The state is saved after
    // a failed request too (counters, files taken in). A power cut at this
    // request lets only part of a write through, saves, and kills the process.
    template <typename Work>
    int Serve(Kind kind, Work &&work) {
        // Serve restores errno when the request succeeds, because Begin, Commit or fault lookup
        // may set errno along the way.
        const int caller_errno = errno;  // a request that succeeds leaves errno alone
        Flash flash;
        int err = flash.Begin(dir_, &cache_);
        if (err == 0 && index_ >= flash.partition_count()) {
            err = ENODEV;
        }
        cut_ = FaultHit{};
        // kRequestCount counts every request except opening. A count error, such as an unreadable
        // faults.conf, clears the cut, so this count alone never fails the request.
        if (err == 0 && kind != Kind::kOpen && CountRequest(flash, kRequestCount, &cut_) != 0) {
            // An unreadable faults.conf fails the requests that other faults
            // count (below); the power-cut count alone fails nothing.
            cut_ = FaultHit{};
        }
        // At a power cut, only a write's work runs, so it can program its first bytes. Other
        // requests are killed before they take effect.
        if (err == 0 && (!cut_.cut || kind == Kind::kWrite)) {
            err = work(flash);
        }
        // Commit runs even after a failure, so counters and taken-in files persist. It also runs
        // before PowerCut, so a later run finds what the cut left.
        const int saved = flash.Commit();
        if (cut_.cut) {
            PowerCut();
        }
        if (err == 0 && saved == 0) {
            errno = caller_errno;
        }
        // An error from the work takes priority over an error from saving.
        return err != 0 ? err : saved;
    }

    [[noreturn]] static void PowerCut() {
        // If kill returns, _exit ends the process with the status a SIGKILL death reports.
        kill(getpid(), SIGKILL);
        _exit(128 + SIGKILL);
    }

    // Counts a request; an injected failure comes back as its errno.
    int CountRequest(Flash &flash, Counter kind, FaultHit *hit) {
        // Count returns this request's number, counted from 1. FindFault's own error, such as
        // EINVAL for a bad faults.conf, comes first. Otherwise hit->error is the injected errno,
        // or 0 when no fault of this kind matches nth.
        const unsigned nth = flash.Count(index_, kind);
        if (const int err = FindFault(dir_, kind, index_, nth, hit)) {
            return err;
        }
        return hit->error;
    }

    int Dispatch(Flash &flash, unsigned long request, void *arg) {
        FaultHit hit;
        switch (request) {
            case MEMGETINFO:
                GetInfo(flash, static_cast<mtd_info_user *>(arg));
                return 0;
            case MEMERASE: {
                const auto region = Argument<erase_info_user>(arg);
                const int fault = CountRequest(flash, kEraseCount, &hit);
                return fault != 0 ? fault : flash.Erase(index_, region.start, region.length);
            }
            case MEMLOCK:
            // Lock and unlock are not counted by kind, and no fault kind exists for them.
            case MEMUNLOCK: {
                const auto region = Argument<erase_info_user>(arg);
                return flash.SetLock(index_, region.start, region.length, request == MEMLOCK);
            }
            case MTDIOC_MODIFY_PARTITION_SIZE: {
                const auto geometry = Argument<MTD_PART_GEOMETRY>(arg);
                const int fault = CountRequest(flash, kGeometryCount, &hit);
                return fault != 0 ? fault : flash.Move(index_, geometry.start, geometry.size);
            }
            case MTDIOC_MODIFY_FIS_ENTRY: {
                const auto info = Argument<FIS_ENTRY_INFO>(arg);
                const int fault = CountRequest(flash, kFisCount, &hit);
                return fault != 0 ? fault : flash.RewriteFisEntry(index_, info);
            }
            default:
                return ENOTTY;
        }
    }

    void GetInfo(const Flash &flash, mtd_info_user *info) const {
        std::memset(info, 0, sizeof *info);
        info->type = MTD_NORFLASH;
        info->flags = MTD_CAP_NORFLASH;
        // The narrowing cast relies on the chip being at most 256 MiB.
        info->size = static_cast<uint32_t>(flash.PartitionSize(index_));
        info->erasesize = flash.config().erase_size;
        info->writesize = 1;
    }

    std::string dir_;
    unsigned index_;
    int access_;
    uint64_t offset_ = 0;
    DeviceCache cache_;
    // A member, so the Write lambda can see whether Serve found a power cut.
    FaultHit cut_;  // of the request being served
};

}  // namespace

// DIR is the grandparent of the normalised path, and the parent must be named dev. For example,
// "dev/mtd3" gives index 3 and an empty DIR, which becomes ".".
std::unique_ptr<MtdDevice> OpenPartition(const std::string &path, int flags) {
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    const int index = DeviceIndex(file.string());
    const int access = flags & O_ACCMODE;
    if (index < 0 || file.parent_path().filename() != "dev") {
        errno = ENODEV;
        return nullptr;
    }
    // O_ACCMODE can also yield 3, which is none of the three access modes.
    if (access != O_RDONLY && access != O_WRONLY && access != O_RDWR) {
        errno = EINVAL;
        return nullptr;
    }
    {
        // The file's permissions stand for the device node's.
        const qlib::UniqueFd probe(open(path.c_str(), access | O_CLOEXEC));
        // The probe fd closes at the end of this scope. On failure, errno from open is what the
        // caller sees.
        if (!probe) {
            return nullptr;
        }
    }
    std::string dir = file.parent_path().parent_path().string();
    std::unique_ptr<PartitionDevice> device(
        new (std::nothrow) PartitionDevice(dir.empty() ? "." : std::move(dir), static_cast<unsigned>(index), access));
    if (!device) {
        errno = ENOMEM;
        return nullptr;
    }
    // The first model request happens here, so a broken model state fails the open with its errno.
    if (const int err = device->Open()) {
        errno = err;
        return nullptr;
    }
    return device;
}

}  // namespace platform::mtdsim
