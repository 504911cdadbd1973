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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/raii.h"
#include "internal/rewrite.h"
#include "platform/log.h"
#include "platform/path.h"
#include "updater/flash/engine_internal.h"
#include "updater/flash/flash.h"

bool gbBackupResumed;

namespace {

constexpr const char *kResume = "UPDTBackupResume";
constexpr const char *kFisDirectoryName = "FIS Directory";

std::string Real(const std::string &path) { return platform::Resolve(path); }

// Flushes a file or a directory to the disk.
bool SyncPath(const std::string &path, int flags) {
    const qlib::UniqueFd fd(open(Real(path).c_str(), flags | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0;
}

bool SyncDir() { return SyncPath(engine::BackupDirPath(), O_RDONLY | O_DIRECTORY); }

// Size of a backup file, or -1.
long long FileSize(const std::string &path) {
    struct stat st {};
    return stat(Real(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

// The mark lists every backup file with its size: "<size> <file name>".
bool WriteMark(const FIS_ENTRY *pEntries, int count) {
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(Real(engine::BackupMarkPath()), qlib::FileRewrite::Missing::kCreate) != 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = engine::FisName(pEntries[i]);
        const long long size = FileSize(engine::BackupFilePath(name));
        if (size < 0 || std::fprintf(rewrite.out(), "%lld %s%s\n", size, engine::kBackupFilePrefix, name.c_str()) < 0) {
            return false;
        }
    }
    return rewrite.Commit() == 0;
}

// Every file the mark lists is there with its size.
bool MarkHolds() {
    const qlib::UniqueFile mark(std::fopen(Real(engine::BackupMarkPath()).c_str(), "re"));
    if (!mark) {
        return false;
    }
    char line[512];
    int files = 0;
    while (std::fgets(line, sizeof line, mark.get()) != nullptr) {
        char *name = nullptr;
        const long long size = std::strtoll(line, &name, 10);
        if (name == line || *name != ' ') {
            return false;
        }
        std::string file(name + 1);
        if (!file.empty() && file.back() == '\n') {
            file.pop_back();
        }
        if (file.empty() || file.find('/') != std::string::npos ||
            FileSize(engine::BackupDirPath() + "/" + file) != size) {
            return false;
        }
        ++files;
    }
    return files > 0;
}

std::string ReadWhole(const std::string &path) {
    std::string bytes;
    const qlib::UniqueFile in(std::fopen(Real(path).c_str(), "re"));
    if (!in) {
        return bytes;
    }
    char chunk[16384];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) {
        bytes.append(chunk, n);
    }
    return bytes;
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
    for (int i = 0; i < count; ++i) {
        if (!SyncPath(engine::BackupFilePath(engine::FisName(pEntries[i])), O_RDONLY)) {
            platform::Log(LOG_ERR, "%s(%d): fail to sync the backup of [%s]", "UPDTBackupOldPartition", __LINE__,
                          engine::FisName(pEntries[i]).c_str());
            return -1;
        }
    }
    if (!WriteMark(pEntries, count) || !SyncDir()) {
        platform::Log(LOG_ERR, "%s(%d): fail to mark the backup complete", "UPDTBackupOldPartition", __LINE__);
        return -1;
    }
    return 0;
}

int UPDTBackupResume(FIS_ENTRY **ppEntries) {
    gbBackupResumed = false;
    *ppEntries = nullptr;
    if (access(Real(engine::BackupMarkPath()).c_str(), F_OK) != 0) {
        return 0;
    }
    platform::Log(LOG_ERR, "%s(%d): %s holds the complete backup of an interrupted update", kResume, __LINE__,
                  engine::BackupDirPath().c_str());
    const std::string directory = ReadWhole(engine::BackupFilePath(kFisDirectoryName));
    const int count = MarkHolds() ? UPDTParseFisDirectory(reinterpret_cast<const unsigned char *>(directory.data()),
                                                          directory.size(), ppEntries)
                                  : -1;
    if (count <= 0) {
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
    if (unlink(Real(engine::BackupMarkPath()).c_str()) == 0) {
        SyncDir();
    }
}
