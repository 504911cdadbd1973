// The patch plan: which partitions of the flash are rewritten with which image
// of the update package, whether the images fit, and, when an image has
// outgrown its partition, how erase blocks move between partitions.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "platform/log.h"
#include "platform/path.h"
#include "qlib/str.h"
#include "updater/package/package_check.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

namespace {

constexpr const char *kFisDirectoryName = "FIS Directory";
constexpr const char *kBootLoaderName = "RedBoot";
constexpr const char *kBootLoaderImage = "RedBoot.msys";
constexpr const char *kBootLoaderDevice = "/dev/mtd0";
constexpr const char *kChecksumProgram = "/usr/bin/cksum";
constexpr const char *kFixedPartitions[] = {"quilcfg", "vendor", "RedBoot Config", "FIS Directory"};

// The checksum buffers of UPDTGetChecksum hold 16 bytes each.
constexpr size_t kChecksumWordMax = 15;
// The boot loader's partition is a few erase blocks; its image is padded to
// the partition's length in memory, so a length beyond this is no length of
// that partition.
constexpr uint64_t kBootLoaderLengthMax = uint64_t{64} << 20;

bool SameName(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Erase blocks of a byte count, rounded down and up.
uint64_t BlocksDown(uint64_t bytes) { return gEraseBlockSize != 0 ? bytes / gEraseBlockSize : 0; }
uint64_t BlocksUp(uint64_t bytes) {
    return gEraseBlockSize != 0 ? bytes / gEraseBlockSize + (bytes % gEraseBlockSize != 0 ? 1 : 0) : 0;
}

// Whole blocks of the partition minus the blocks its data needs.
int Balance(uint32_t size, uint64_t nblock) {
    return static_cast<int>(static_cast<int64_t>(BlocksDown(size)) - static_cast<int64_t>(nblock));
}

// Copies the first `count` whitespace-separated words of `text`, each cut to
// kChecksumWordMax characters, into the 16-byte buffers.
void TakeWords(std::string_view text, char *const *buffers, size_t count) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    size_t pos = 0;
    for (size_t i = 0; i < count; ++i) {
        buffers[i][0] = '\0';
        pos = text.find_first_not_of(kBlanks, pos);
        if (pos == std::string_view::npos) {
            continue;
        }
        const size_t end = std::min(text.find_first_of(kBlanks, pos), text.size());
        const size_t len = std::min(end - pos, kChecksumWordMax);
        std::memcpy(buffers[i], text.data() + pos, len);
        buffers[i][len] = '\0';
        pos = end;
    }
}

// The erase block size, from the geometry of the FIS directory's device.
bool ReadEraseBlockSize() {
    const char *device = SzUPDTGetDeviceByName(kFisDirectoryName);
    mtd_info_user info{};
    if (device == nullptr || QUILMTDGetDeviceInfo(device, &info, sizeof info) < 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to get device info", "UPDTInitPatchInfo", __LINE__);
        return false;
    }
    gEraseBlockSize = info.erasesize;
    if (gEraseBlockSize == 0) {
        platform::Log(LOG_ERR, "%s(%d): gEraseBlockSize == 0", "UPDTInitPatchInfo", __LINE__);
        return false;
    }
    return true;
}

// The bytes of flash from the boot loader's start to the FIS directory's end;
// 0 when the directory does not describe such a span.
uint32_t FlashSize(const FIS_ENTRY *pEntries, int count) {
    uint32_t addrMtd7 = 0;
    uint32_t sizeMtd7 = 0;
    uint32_t addrMtd0 = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = engine::FisName(pEntries[i]);
        if (SameName(name.c_str(), kFisDirectoryName)) {
            addrMtd7 = engine::FisStart(pEntries[i]);
            sizeMtd7 = engine::FisSize(pEntries[i]);
        } else if (SameName(name.c_str(), kBootLoaderName)) {
            addrMtd0 = engine::FisStart(pEntries[i]);
        }
    }
    if (!(addrMtd7 > addrMtd0 && sizeMtd7 != 0)) {
        platform::Log(LOG_ERR, "%s(%d): ulAddrMtd7 = %lx, ulAddrMtd0 = %lx, ulSizeMtd7 = %lx", "UPDTInitPatchInfo",
                      __LINE__, static_cast<unsigned long>(addrMtd7), static_cast<unsigned long>(addrMtd0),
                      static_cast<unsigned long>(sizeMtd7));
        platform::Log(LOG_ERR, "%s(%d): flashsize == 0", "UPDTInitPatchInfo", __LINE__);
        return 0;
    }
    const uint32_t flashsize = addrMtd7 + sizeMtd7 - addrMtd0;
    if (flashsize == 0) {
        platform::Log(LOG_ERR, "%s(%d): flashsize == 0", "UPDTInitPatchInfo", __LINE__);
    }
    return flashsize;
}

// The size of an image (the checked bytes, or the file in the update
// directory), or nothing when it is absent.
std::optional<uint64_t> ImageSize(const char *file) {
    if (const std::optional<std::string_view> checked = package::CheckedImage(file)) {
        return checked->size();
    }
    struct stat st {};
    if (stat(file, &st) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

enum class Decision { kKeep, kRewrite };

// The boot loader is rewritten only when the image, filled up with erased
// bytes to the partition's length, differs from what the partition holds.
// The boot loader as it was before this update: after a cut-off update the
// device may hold the new one already, the kept backup still the old one, so
// the plan comes out as the interrupted run's.
std::string BootLoaderBefore() {
    return gbBackupResumed ? engine::BackupFilePath(kBootLoaderName) : std::string(kBootLoaderDevice);
}

// The whole image: the checked bytes, or the regular file.
bool ReadImage(const char *image, std::string *bytes) {
    if (const std::optional<std::string_view> checked = package::CheckedImage(image)) {
        bytes->assign(*checked);
        return true;
    }
    const qlib::UniqueFile in = qlib::OpenRegularFile(image, "r");
    if (!in) {
        return false;
    }
    char chunk[16384];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        bytes->append(chunk, n);
    }
    return std::ferror(in.get()) == 0;
}

// The cksum of bytes given on its standard input, as UPDTGetChecksum gives
// that of a file.
bool ChecksumOfBytes(std::string_view bytes, char *szCrc, char *szSize) {
    const platform::Command command{kChecksumProgram, {}};
    std::string output;
    if (platform::RunCommandCapture(command, &output, {}, bytes) < 0) {
        platform::Log(LOG_ERR, "Fail to get checksum of %s\n", platform::CommandLine(command).c_str());
        return false;
    }
    char *const words[] = {szCrc, szSize};
    TakeWords(output, words, 2);
    return true;
}

Decision CompareBootLoader(const char *image, uint64_t imageSize) {
    char deviceCrc[16] = {};
    char deviceSize[16] = {};
    if (UPDTGetChecksum(BootLoaderBefore().c_str(), deviceCrc, deviceSize) < 0) {
        return Decision::kKeep;
    }
    // The image filled up with erased bytes to the partition's length, in
    // memory: the boot loader's partition is a few erase blocks.
    std::string padded;
    if (!ReadImage(image, &padded)) {
        UPDT_LOG(LOG_ERR, "fail to read Image (%s): %m", image);
        return Decision::kRewrite;
    }
    const std::optional<uint64_t> length = qlib::ParseNumber<uint64_t>(deviceSize, 0, kBootLoaderLengthMax);
    if (!length) {
        UPDT_LOG(LOG_ERR, "bad length [%s] of %s", deviceSize, BootLoaderBefore().c_str());
        return Decision::kKeep;
    }
    const uint64_t partitionLength = *length;
    const uint64_t padding = partitionLength > imageSize ? partitionLength - imageSize : 0;
    padded.append(static_cast<size_t>(padding), static_cast<char>(0xFF));
    char imageCrc[16] = {};
    char imageLength[16] = {};
    if (!ChecksumOfBytes(padded, imageCrc, imageLength)) {
        return Decision::kKeep;
    }
    return std::strcmp(deviceCrc, imageCrc) == 0 ? Decision::kKeep : Decision::kRewrite;
}

// Whether the row's image goes onto the flash.
Decision Decide(const PATCHINFO &row, std::optional<uint64_t> imageSize) {
    if (!imageSize) {
        platform::Log(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", "UPDTInitPatchInfo", __LINE__,
                      row.file);
        return Decision::kKeep;
    }
    if (std::strcmp(row.file, kBootLoaderImage) == 0) {
        const Decision decision = CompareBootLoader(row.file, *imageSize);
        if (decision == Decision::kKeep) {
            platform::Log(LOG_ERR, "Skipping %s due to the checksum matches", row.file);
        }
        return decision;
    }
    return Decision::kRewrite;
}

// Fills a row whose partition gets the new image; returns its erase blocks.
uint64_t PlanRewrite(PATCHINFO *pRow, const FIS_ENTRY &entry, uint64_t imageSize) {
    const uint64_t nblock = BlocksUp(imageSize);
    pRow->start = engine::FisStart(entry);
    pRow->size = engine::FisSize(entry);
    pRow->datalen = static_cast<uint32_t>(imageSize);
    pRow->balance = Balance(pRow->size, nblock);
    pRow->adjust = 0;
    pRow->fneedupdate = 1;
    return nblock;
}

// Plans one row; false (logged) when the plan cannot go on.
bool PlanRow(int i, const FIS_ENTRY *pEntries, int count, uint64_t *pTotal) {
    PATCHINFO &row = gPatchInfo[i];
    const int idx = GetIdxByName(row.name, pEntries, count);
    if (idx < 0) {
        platform::Log(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", "UPDTInitPatchInfo", __LINE__, i,
                      row.name);
        return false;
    }
    const std::optional<uint64_t> imageSize = ImageSize(row.file);
    uint64_t nblock = 0;
    if (Decide(row, imageSize) == Decision::kRewrite) {
        nblock = PlanRewrite(&row, pEntries[idx], *imageSize);
    } else {
        UPDTKeepPartition(&row, &pEntries[idx]);
    }
    *pTotal += nblock;
    platform::Log(LOG_ERR,
                  "PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
                  "balance[%d] fneedupdate[%d]",
                  row.name, row.file, row.start, static_cast<int>(row.size), static_cast<unsigned long>(row.datalen),
                  static_cast<int>(nblock), row.balance, row.fneedupdate);
    // A fixed partition is never resized, so an image that does not fit would
    // be cut short on the flash.
    if (row.fneedupdate && row.balance < 0 && UPDTIsFixedPartition(row.name)) {
        platform::Log(LOG_ERR, "%s(%d): image [%s] does not fit into the fixed partition [%s]", "UPDTInitPatchInfo",
                      __LINE__, row.file, row.name);
        return false;
    }
    return true;
}

// The row that gives row i one of its spare erase blocks: the movable row with
// the most to spare (the first of equals); -1 when none has any.
int ChooseDonor(const PATCHINFO *pRows, int count, int i) {
    int candidate = 0;
    for (int j = 0; j < count; ++j) {
        if (j == i || UPDTIsFixedPartition(pRows[j].name)) {
            continue;
        }
        if (pRows[j].balance > pRows[candidate].balance) {
            candidate = j;
        }
    }
    return pRows[candidate].balance > 0 ? candidate : -1;
}

// Every movable partition after a grown one shifts by the blocks added
// before it; whatever moves or changes size is written again.
void Replace(PATCHINFO *pRows, int count) {
    int64_t shift = 0;
    for (int i = 0; i < count && pRows[i].name != nullptr; ++i) {
        PATCHINFO &row = pRows[i];
        if (UPDTIsFixedPartition(row.name) || (shift == 0 && row.adjust == 0)) {
            continue;
        }
        row.fneedupdate = 1;
        row.start += static_cast<uint32_t>(shift * gEraseBlockSize);
        row.size += static_cast<uint32_t>(static_cast<int64_t>(row.adjust) * gEraseBlockSize);
        shift += row.adjust;
    }
}

}  // namespace

const char *SzUPDTGetDeviceByName(const char *szName) {
    if (szName == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return nullptr;
    }
    for (const MTD_DEVICE &pair : gMtdDevices) {
        if (pair.name == nullptr) {
            break;
        }
        if (SameName(pair.name, szName)) {
            return pair.device;
        }
    }
    platform::Log(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return nullptr;
}

int GetIdxByName(const char *szName, const FIS_ENTRY *pEntries, int count) {
    if (szName == nullptr || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (SameName(engine::FisName(pEntries[i]).c_str(), szName)) {
            return i;
        }
    }
    platform::Log(LOG_ERR, "%s(%d): unknown partition name [%s]", __func__, __LINE__, szName);
    return -1;
}

int UPDTGetChecksum(const char *szPath, char *szCrc, char *szSize) {
    if (szPath == nullptr || szCrc == nullptr || szSize == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    std::string output;
    if (platform::RunCommandCapture({kChecksumProgram, {AppliancePath(szPath)}}, &output) < 0) {
        platform::Log(LOG_ERR, "Fail to get checksum of %s\n", szPath);
        return -1;
    }
    char *const words[] = {szCrc, szSize};
    TakeWords(output, words, 2);
    return 0;
}

void UPDTKeepPartition(PATCHINFO *pRow, const FIS_ENTRY *pEntry) {
    if (pRow == nullptr || pEntry == nullptr) {
        return;
    }
    pRow->start = engine::FisStart(*pEntry);
    pRow->size = engine::FisSize(*pEntry);
    pRow->datalen = engine::FisDatalen(*pEntry);
    pRow->balance = Balance(pRow->size, BlocksUp(pRow->datalen));
    pRow->adjust = 0;
    pRow->fneedupdate = 0;
}

bool UPDTIsFixedPartition(const char *szName) {
    if (szName == nullptr) {
        return false;
    }
    for (const char *fixed : kFixedPartitions) {
        if (SameName(fixed, szName)) {
            return true;
        }
    }
    return false;
}

bool UPDTHasNegativeBalance(const PATCHINFO *pRows, int count) {
    if (pRows == nullptr) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (pRows[i].balance < 0) {
            return true;
        }
    }
    return false;
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *pRows, int count) {
    if (pRows == nullptr || count <= 0) {
        platform::Log(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        while (pRows[i].balance < 0) {
            const int donor = ChooseDonor(pRows, count, i);
            if (donor < 0) {
                platform::Log(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                return -1;
            }
            --pRows[donor].balance;
            --pRows[donor].adjust;
            ++pRows[i].balance;
            ++pRows[i].adjust;
        }
    }
    Replace(pRows, count);
    return 0;
}

int UPDTInitPatchInfo(const FIS_ENTRY *pEntries, int count) {
    if (count <= 0 || pEntries == nullptr) {
        platform::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (!ReadEraseBlockSize()) {
        return -1;
    }
    const uint32_t flashsize = FlashSize(pEntries, count);
    if (flashsize == 0) {
        return -1;
    }
    platform::Log(LOG_ERR, "flashsize = 0x%08X, eraseblock = 0x%08X", flashsize, gEraseBlockSize);
    if (gPatchCount <= 0) {
        return 0;
    }
    uint64_t total = 0;
    for (int i = 0; i < gPatchCount; ++i) {
        if (!PlanRow(i, pEntries, count, &total)) {
            return -1;
        }
    }
    if (total > BlocksDown(flashsize)) {
        platform::Log(LOG_ERR, "%s(%d): the binary size exceeds flash size limit(total = %d)", __func__, __LINE__,
                      static_cast<int>(total));
        return -1;
    }
    return 0;
}
