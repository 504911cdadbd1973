// Patch application: every partition the plan marks is placed, unlocked,
// erased, written and read back through its MTD device, three attempts each,
// and only then is its FIS directory entry rewritten. Stage 'P' of the
// progress file moves from 60 to 100 on the way.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log.h"
#include "platform/mtd.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "updater/common/execute.h"
#include "updater/common/report.h"
#include "updater/common/run_state.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"
#include "updater/package/package_check.h"

int64_t gTotalBytes;
int64_t gDoneBytes;

namespace {

constexpr const char *kDoPatch = "UPDTDoPatch";
constexpr const char *kCopyFile = "UPDTCopyFile";
constexpr const char *kVerifyFile = "UPDTVerifyFile";
constexpr int kAttempts = 3;
constexpr size_t kWriteChunk = 16384;
constexpr size_t kVerifyChunk = 8192;
constexpr int kProgressBase = 60;
constexpr int kProgressSpan = 40;

void ReportProgress() {
    const int64_t value =
        gTotalBytes != 0 ? kProgressBase + gDoneBytes * kProgressSpan / gTotalBytes : kProgressBase;
    UPDTProgressSet(kStagePatching, static_cast<int>(value));
}

// Bytes of the images of the rows before `end` that are rewritten.
int64_t BytesToRewrite(int end) {
    int64_t bytes = 0;
    for (int i = 0; i < end; ++i) {
        if (gPatchInfo[i].fneedupdate) {
            bytes += gPatchInfo[i].datalen;
        }
    }
    return bytes;
}

// One read(2) of up to `count` bytes, resumed after a signal.
ssize_t ReadSome(int fd, void *buf, size_t count) {
    ssize_t n = 0;
    do {
        errno = 0;
        n = read(fd, buf, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

qlib::UniqueFd OpenImage(const char *path, const char *operation) {
    qlib::UniqueFd fd(open(platform::Resolve(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        ENGINE_LOG_OP(operation, "open [%s] error: (%d) %s.", path, err, std::strerror(err));
    }
    return fd;
}

// The bytes of an image, chunk by chunk: read from its file, or taken in
// place from the checked bytes held in memory.
class ImageSource {
public:
    explicit ImageSource(qlib::UniqueFd fd) : fd_(std::move(fd)) {}
    explicit ImageSource(std::string_view bytes) : bytes_(bytes) {}

    // The next chunk of at most `max` bytes, read into `scratch` or pointing
    // into the bytes held: its length, 0 at the end, -1 on a read error.
    ssize_t Next(unsigned char *scratch, size_t max, const unsigned char **chunk) {
        if (!fd_) {
            const size_t n = std::min(max, bytes_.size());
            *chunk = reinterpret_cast<const unsigned char *>(bytes_.data());
            bytes_.remove_prefix(n);
            return static_cast<ssize_t>(n);
        }
        *chunk = scratch;
        return ReadSome(fd_.get(), scratch, max);
    }

private:
    qlib::UniqueFd fd_;
    std::string_view bytes_;
};

std::unique_ptr<platform::MtdDevice> OpenDevice(const char *path, int flags, const char *operation) {
    std::unique_ptr<platform::MtdDevice> device = platform::OpenMtd(path, flags);
    if (!device) {
        const int err = errno;
        ENGINE_LOG_OP(operation, "open [%s] error: (%d) %s.", path, err, std::strerror(err));
    }
    return device;
}

qlib::MallocPtr<unsigned char> AllocChunk(size_t cbChunk, const char *operation) {
    qlib::MallocPtr<unsigned char> buffer(static_cast<unsigned char *>(std::malloc(cbChunk)));
    if (!buffer) {
        const int err = errno;
        ENGINE_LOG_OP(operation, "malloc [%zd] fail: (%d) %s.", static_cast<ssize_t>(cbChunk), err,
                      std::strerror(err));
    }
    return buffer;
}

// The end of the image: all is well when it had the length the plan took.
// A shorter or longer image than planned fails the attempt, so that it is
// retried and, at last, rolled back instead of leaving a partial image.
int EndOfImage(const char *path, int64_t bytes, int64_t cbNeeded, const char *operation) {
    if (bytes == cbNeeded) {
        return 0;
    }
    const int err = errno;
    ENGINE_LOG_OP(operation, "read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.", path,
                  static_cast<long long>(bytes), static_cast<long long>(cbNeeded), err, std::strerror(err));
    return -1;
}

void LogReadError(const char *path, const char *operation) {
    const int err = errno;
    ENGINE_LOG_OP(operation, "read file [%s] error: (%d) %s.", path, err, std::strerror(err));
}

// Counts bytes that reached (or were checked on) the flash.
void AddDone(ssize_t n, int64_t *pBytes) {
    *pBytes += n;
    gDoneBytes += n;
    ReportProgress();
}

// "<package directory>/<image file>", cut at 255 characters like every path
// the engine forms.
std::string ImagePath(const PATCHINFO &row) {
    constexpr size_t kPathMax = 255;
    std::string path = std::string(gszPackageDir) + "/" + row.file;
    if (path.size() > kPathMax) {
        path.resize(kPathMax);
    }
    return path;
}

// A partition that the resize moves is rewritten from the package; when the
// package has no image for it, nothing may be erased (a group update has no
// backup to roll back from).
bool EveryImagePresent() {
    for (int i = 0; i < gPatchCount; ++i) {
        const PATCHINFO &row = gPatchInfo[i];
        if (row.fneedupdate && !package::CheckedImage(row.file) &&
            access(platform::Resolve(ImagePath(row)).c_str(), R_OK) != 0) {
            platform::Log(LOG_ERR, "%s(%d): partition [%s] must be rewritten but the package has no image [%s]",
                          kDoPatch, __LINE__, row.name, row.file);
            return false;
        }
    }
    return true;
}

// Gives the image to `use` chunk by chunk (use(chunk, length, offset);
// false stops with -1), counting what was done; at the image's end, checks
// that it had the length the plan took.
template <typename Use>
int EachChunk(ImageSource &source, unsigned char *scratch, size_t cbChunk, const char *szSrc, int64_t cbNeeded,
              const char *operation, Use use) {
    int64_t done = 0;
    for (;;) {
        const unsigned char *chunk = nullptr;
        const ssize_t n = source.Next(scratch, cbChunk, &chunk);
        if (n == 0) {
            return EndOfImage(szSrc, done, cbNeeded, operation);
        }
        if (n < 0) {
            LogReadError(szSrc, operation);
            return -1;
        }
        if (!use(chunk, n, done)) {
            return -1;
        }
        AddDone(n, &done);
    }
}

// Writes the image `szSrc` onto the device, chunk by chunk.
int CopyToDevice(ImageSource &source, const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk) {
    const std::unique_ptr<platform::MtdDevice> device = OpenDevice(szDst, O_WRONLY, kCopyFile);
    if (!device) {
        return -1;
    }
    const qlib::MallocPtr<unsigned char> buffer = AllocChunk(cbChunk, kCopyFile);
    if (!buffer) {
        return -1;
    }
    return EachChunk(source, buffer.get(), cbChunk, szSrc, cbNeeded, kCopyFile,
                     [&](const unsigned char *chunk, ssize_t n, int64_t) {
                         errno = 0;
                         if (device->Write(chunk, static_cast<size_t>(n)) == n) {
                             return true;
                         }
                         const int err = errno;
                         ENGINE_LOG_OP(kCopyFile, "write file [%s] error: (%d) %s.", szDst, err, std::strerror(err));
                         return false;
                     });
}

// Reads the device back and compares it with the image `szSrc`.
int VerifyOnDevice(ImageSource &source, const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk) {
    const std::unique_ptr<platform::MtdDevice> device = OpenDevice(szDst, O_RDONLY, kVerifyFile);
    if (!device) {
        return -1;
    }
    const qlib::MallocPtr<unsigned char> expected = AllocChunk(cbChunk, kVerifyFile);
    if (!expected) {
        return -1;
    }
    const qlib::MallocPtr<unsigned char> actual = AllocChunk(cbChunk, kVerifyFile);
    if (!actual) {
        return -1;
    }
    return EachChunk(source, expected.get(), cbChunk, szSrc, cbNeeded, kVerifyFile,
                     [&](const unsigned char *chunk, ssize_t n, int64_t offset) {
                         errno = 0;
                         if (device->Read(actual.get(), static_cast<size_t>(n)) != n) {
                             LogReadError(szDst, kVerifyFile);
                             return false;
                         }
                         if (std::memcmp(chunk, actual.get(), static_cast<size_t>(n)) != 0) {
                             ENGINE_LOG_OP(kVerifyFile, "compare file [%s] vs [%s] error at offset 0x%lld", szSrc,
                                           szDst, static_cast<long long>(offset));
                             return false;
                         }
                         return true;
                     });
}

// Writes the row's image onto the device: the checked bytes when the run
// checked the package, else the image file.
int WriteImage(const PATCHINFO &row, const char *image, const char *device) {
    if (const std::optional<std::string_view> checked = package::CheckedImage(row.file)) {
        ImageSource source(*checked);
        return CopyToDevice(source, image, device, row.datalen, kWriteChunk);
    }
    return UPDTCopyFile(image, device, row.datalen, kWriteChunk);
}

int VerifyImage(const PATCHINFO &row, const char *image, const char *device) {
    if (const std::optional<std::string_view> checked = package::CheckedImage(row.file)) {
        ImageSource source(*checked);
        return VerifyOnDevice(source, image, device, row.datalen, kVerifyChunk);
    }
    return UPDTVerifyFile(image, device, row.datalen, kVerifyChunk);
}

// Unlock, erase, write and verify: one attempt at a partition.
bool WriteAttempt(const PATCHINFO &row, const char *device, const char *image, int attempt) {
    if (QUILMTDUnlockPartition(device) < 0) {
        platform::Log(LOG_ERR, "%s: unlock [%s] fail", kDoPatch, device);
        return false;
    }
    ENGINE_LOG_OP(kDoPatch, "Try to Erase MTD Partition(%s), [%zd/%d]...", device, static_cast<ssize_t>(attempt),
                  kAttempts);
    if (QUILMTDErasePartition(device) < 0) {
        platform::Log(LOG_ERR, "%s: QUILMTDErasePartition() fail", kDoPatch);
        return false;
    }
    ENGINE_LOG_OP(kDoPatch, "Try to Write MTD Partition(%s), [%zd/%d]...", device, static_cast<ssize_t>(attempt),
                  kAttempts);
    if (WriteImage(row, image, device) < 0) {
        return false;
    }
    ENGINE_LOG_OP(kDoPatch, "Try to Verify MTD Partition(%s), [%zd/%d]...", device, static_cast<ssize_t>(attempt),
                  kAttempts);
    return VerifyImage(row, image, device) == 0;
}

// Writes the image of row i; false when the run must stop.
bool PatchRow(int i) {
    const PATCHINFO &row = gPatchInfo[i];
    if (!row.fneedupdate) {
        platform::Log(LOG_ERR, "%s: skip updating [%s]", kDoPatch, row.name);
        return true;
    }
    const char *device = SzUPDTGetDeviceByName(row.name);
    if (device == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): fail to get device path", kDoPatch, __LINE__);
        return false;
    }
    // The partition takes its planned place before it is erased.
    if (QUILMTDModifyPartitionSize(device, row.start, row.size) < 0) {
        platform::Log(LOG_ERR, "%s: QUILMTDModifyPartitionSize() fail", kDoPatch);
        return false;
    }
    const std::string image = ImagePath(row);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        gDoneBytes = 2 * BytesToRewrite(i);
        ReportProgress();
        if (!WriteAttempt(row, device, image.c_str(), attempt)) {
            continue;
        }
        // The directory entry changes only once the data is verified.
        const FIS_ENTRY_INFO info = engine::MakeFisEntryInfo(row.name, row.start, row.size, row.datalen);
        if (QUILMTDModifyFISEntry(gszDevMtdPartition, &info) < 0) {
            platform::Log(LOG_ERR, "%s: QUILMTDModifyFISEntry() fail", kDoPatch);
            return false;
        }
        platform::Log(LOG_ERR, "%s: Finish updating [%s]", kDoPatch, row.name);
        return true;
    }
    ENGINE_LOG_OP(kDoPatch, "Try to Update [%s] %zd counts failed ...", device, static_cast<ssize_t>(kAttempts));
    return false;
}

}  // namespace

int UPDTCopyFile(const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk) {
    if (szSrc == nullptr || szDst == nullptr || cbNeeded == 0 || cbChunk == 0) {
        return -1;
    }
    qlib::UniqueFd source = OpenImage(szSrc, kCopyFile);
    if (!source) {
        return -1;
    }
    ImageSource image(std::move(source));
    return CopyToDevice(image, szSrc, szDst, cbNeeded, cbChunk);
}

int UPDTVerifyFile(const char *szSrc, const char *szDst, int64_t cbNeeded, size_t cbChunk) {
    if (szSrc == nullptr || szDst == nullptr || cbNeeded == 0 || cbChunk == 0) {
        return -1;
    }
    qlib::UniqueFd source = OpenImage(szSrc, kVerifyFile);
    if (!source) {
        return -1;
    }
    ImageSource image(std::move(source));
    return VerifyOnDevice(image, szSrc, szDst, cbNeeded, cbChunk);
}

int UPDTDoPatch(const FIS_ENTRY *pEntries, int count) {
    if (count < 1 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (UPDTHasNegativeBalance(gPatchInfo, gPatchCount)) {
        platform::Log(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gPatchCount) < 0) {
            platform::Log(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    if (!EveryImagePresent()) {
        return -1;
    }
    gTotalBytes = 2 * BytesToRewrite(gPatchCount);
    gDoneBytes = 0;
    for (int i = 0; i < gPatchCount; ++i) {
        if (!PatchRow(i)) {
            return -1;
        }
    }
    return 0;
}
