// The backup across power cuts. A backup is complete once every partition is
// copied and synced; then the mark "complete" is written into "b@ckup"
// (crash-safe, and the directory synced). From then on it is the only copy
// of the old flash, and it stays until the flash is all new or all old again:
// the driver removes the mark first and the directory after it.
//
// A run that finds the mark resumes an update that was cut off: the flash
// may be half written. It plans from the FIS directory that the backup holds
// (the flash as it was before), does not back up the half-written flash, and
// a rollback restores every partition from the backup, not only those that
// this run planned to rewrite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "qlib/base/raii.h"
#include "qlib/str.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

bool gbBackupResumed;

namespace {

constexpr const char *kResume = "UPDTBackupResume";
constexpr const char *kFisDirectoryName = "FIS Directory";

constexpr const char *kMarkName = "complete";
// The mark is made under this name and renamed into place once synced.
constexpr const char *kMarkTempName = "complete.tmp";
constexpr size_t kMarkLineMax = 512;

// Flushes the backup file `file` of the directory open on dirFd.
bool SyncBackupFile(int dirFd, const std::string &file) {
    const qlib::UniqueFd fd = engine::OpenBackupFile(dirFd, file, false, nullptr);
    return fd && fsync(fd.get()) == 0;
}

// Size of a backup file of this program, or -1.
long long FileSize(int dirFd, const std::string &file) {
    const qlib::UniqueFd fd = engine::OpenBackupFile(dirFd, file, false, nullptr);
    struct stat st {};
    return fd && fstat(fd.get(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The mark lists every backup file with its size: "<size> <file name>". It
// is written beside its place, synced and renamed over it.
bool WriteMark(int dirFd, const FIS_ENTRY *pEntries, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string file = engine::BackupFileName(engine::FisName(pEntries[i]));
        const long long size = FileSize(dirFd, file);
        if (size < 0) {
            return false;
        }
        text += std::to_string(size) + " " + file + "\n";
    }
    std::string why;
    qlib::UniqueFd temp = engine::OpenBackupFile(dirFd, kMarkTempName, true, &why);
    if (!temp) {
        platform::Log(LOG_ERR, "%s(%d): %s", "UPDTBackupOldPartition", __LINE__, why.c_str());
        return false;
    }
    const qlib::UniqueFile out(fdopen(temp.get(), "we"));
    if (!out) {
        return false;
    }
    temp.release();
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fflush(out.get()) != 0 ||
        fsync(fileno(out.get())) != 0) {
        unlinkat(dirFd, kMarkTempName, 0);
        return false;
    }
    return renameat(dirFd, kMarkTempName, dirFd, kMarkName) == 0;
}

// Every file the mark lists is there, a file of this program, with its size.
bool MarkHolds(int dirFd, FILE *mark) {
    char line[kMarkLineMax];
    int files = 0;
    while (std::fgets(line, sizeof line, mark) != nullptr) {
        const std::string_view text(line);
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos) {
            return false;
        }
        std::string file(text.substr(blank + 1));
        if (!file.empty() && file.back() == '\n') {
            file.pop_back();
        }
        // The mark holds sizes as this program wrote them: digits alone.
        const std::string_view sizeText = text.substr(0, blank);
        const std::optional<long long> size = qlib::ParseNumber<long long>(sizeText, 0);
        if (!size) {
            platform::Log(LOG_ERR, "%s(%d): the backup mark lists %s with the size [%.*s]", kResume, __LINE__,
                          file.c_str(), static_cast<int>(sizeText.size()), sizeText.data());
            return false;
        }
        if (file.empty() || file.find('/') != std::string::npos || FileSize(dirFd, file) != *size) {
            return false;
        }
        ++files;
    }
    return files > 0;
}

// The whole backup file `file`, when it is one of this program's and holds
// at most `limit` bytes; nullopt otherwise.
std::optional<std::string> ReadBackupFile(int dirFd, const std::string &file, size_t limit) {
    const qlib::UniqueFd fd = engine::OpenBackupFile(dirFd, file, false, nullptr);
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[16384];
    ssize_t n = 0;
    while ((n = read(fd.get(), chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > limit) {
            return std::nullopt;  // it grew while it was read
        }
    }
    if (n < 0) {
        return std::nullopt;
    }
    return bytes;
}

// The most bytes a saved FIS directory can hold: the size of the partition
// it was copied from.
std::optional<size_t> FisDirectoryLimit() {
    mtd_info_user info{};
    if (QUILMTDGetDeviceInfo(gszDevMtdPartition, &info, sizeof info) < 0 || info.size == 0) {
        return std::nullopt;
    }
    return static_cast<size_t>(info.size);
}

// The entries of the FIS directory that the complete backup open on dirFd
// holds (malloc'd, *ppEntries): their count, 0 when there is no mark, -1
// when the backup is damaged.
int ReadCompleteBackup(int dirFd, FIS_ENTRY **ppEntries) {
    std::string why;
    qlib::UniqueFd markFd = engine::OpenBackupFile(dirFd, kMarkName, false, &why);
    if (!markFd) {
        if (errno == ENOENT) {
            return 0;
        }
        platform::Log(LOG_ERR, "%s(%d): %s", kResume, __LINE__, why.c_str());
        return -1;
    }
    const qlib::UniqueFile mark(fdopen(markFd.get(), "re"));
    if (!mark) {
        return -1;
    }
    markFd.release();
    platform::Log(LOG_ERR, "%s(%d): %s holds the complete backup of an interrupted update", kResume, __LINE__,
                  engine::BackupDirPath().c_str());
    const std::optional<size_t> limit = FisDirectoryLimit();
    if (!limit || !MarkHolds(dirFd, mark.get())) {
        return -1;
    }
    const std::optional<std::string> directory =
        ReadBackupFile(dirFd, engine::BackupFileName(kFisDirectoryName), *limit);
    if (!directory) {
        return -1;
    }
    return UPDTParseFisDirectory(reinterpret_cast<const unsigned char *>(directory->data()), directory->size(),
                                 ppEntries);
}

}  // namespace

int UPDTParseFisDirectory(const unsigned char *pBytes, size_t cbBytes, FIS_ENTRY **ppEntries) {
    if (ppEntries == nullptr || (pBytes == nullptr && cbBytes != 0)) {
        return -1;
    }
    *ppEntries = nullptr;
    std::vector<FIS_ENTRY> entries;
    for (size_t at = 0;; at += sizeof(FIS_ENTRY)) {
        if (at > cbBytes || cbBytes - at < sizeof(FIS_ENTRY)) {
            return -1;  // no end marker before the end
        }
        if (pBytes[at] == 0xFF) {
            break;
        }
        FIS_ENTRY entry;
        std::memcpy(&entry, pBytes + at, sizeof entry);
        entries.push_back(entry);
    }
    if (entries.empty()) {
        return 0;
    }
    auto *copy = static_cast<FIS_ENTRY *>(std::malloc(entries.size() * sizeof(FIS_ENTRY)));
    if (copy == nullptr) {
        return -1;
    }
    std::memcpy(copy, entries.data(), entries.size() * sizeof(FIS_ENTRY));
    *ppEntries = copy;
    return static_cast<int>(entries.size());
}

int UPDTBackupMarkComplete(const FIS_ENTRY *pEntries, int count) {
    std::string why;
    const qlib::UniqueFd dir = engine::OpenBackupDir(engine::BackupDirUse::kExisting, &why);
    if (!dir) {
        platform::Log(LOG_ERR, "%s(%d): %s", "UPDTBackupOldPartition", __LINE__, why.c_str());
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (!SyncBackupFile(dir.get(), engine::BackupFileName(engine::FisName(pEntries[i])))) {
            platform::Log(LOG_ERR, "%s(%d): fail to sync the backup of [%s]", "UPDTBackupOldPartition", __LINE__,
                          engine::FisName(pEntries[i]).c_str());
            return -1;
        }
    }
    if (!WriteMark(dir.get(), pEntries, count) || fsync(dir.get()) != 0) {
        platform::Log(LOG_ERR, "%s(%d): fail to mark the backup complete", "UPDTBackupOldPartition", __LINE__);
        return -1;
    }
    return 0;
}

int UPDTBackupResume(FIS_ENTRY **ppEntries) {
    gbBackupResumed = false;
    *ppEntries = nullptr;
    std::string why;
    const qlib::UniqueFd dir = engine::OpenBackupDir(engine::BackupDirUse::kExisting, &why);
    if (!dir) {
        if (errno != ENOENT) {
            // Not this program's: whatever it holds is no backup of the flash.
            platform::Log(LOG_ERR, "%s(%d): %s; no backup is taken from it", kResume, __LINE__, why.c_str());
        }
        return 0;
    }
    const int count = ReadCompleteBackup(dir.get(), ppEntries);
    if (count == 0) {
        return 0;
    }
    if (count < 0) {
        std::free(*ppEntries);
        *ppEntries = nullptr;
        platform::Log(LOG_ERR, "%s(%d): the backup in %s is damaged; the flash is left alone", kResume, __LINE__,
                      engine::BackupDirPath().c_str());
        return -1;
    }
    gbBackupResumed = true;
    return count;
}

void UPDTBackupDiscardMark() {
    const qlib::UniqueFd dir = engine::OpenBackupDir(engine::BackupDirUse::kExisting, nullptr);
    if (dir && unlinkat(dir.get(), kMarkName, 0) == 0) {
        fsync(dir.get());
    }
}
