// The backup directory "b@ckup" in the update directory and its files, taken
// only as this program's own (engine_internal.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/shared.h"
#include "qlib/base/fd_io.h"
#include "updater/common/run_state.h"
#include "updater/flash/engine_internal.h"

namespace {

constexpr mode_t kBackupDirMode = 0700;
constexpr mode_t kBackupFileMode = 0600;

}  // namespace

qlib::UniqueFd engine::OpenPrivateDir(std::string_view parent, std::string_view name, BackupDirUse use,
                                      std::string *why) {
    const std::string path = std::string(parent) + "/" + std::string(name);
    if (use == BackupDirUse::kExisting) {
        struct stat st {};
        if (lstat(platform::Resolve(path).c_str(), &st) != 0) {
            const int error = errno;
            if (why != nullptr) {
                *why = path + " is not there";
            }
            errno = error;
            return qlib::UniqueFd();
        }
    }
    // What another user put at the name is never taken for the backup, nor
    // removed with what it may hold: the run stops with a sentence naming it.
    return platform::MakeSharedDirectory(parent, name, kBackupDirMode, platform::Planted::kRefuse, why);
}

qlib::UniqueFd engine::OpenBackupDir(BackupDirUse use, std::string *why) {
    return OpenPrivateDir(gszUpdateDir, kBackupDirName, use, why);
}

bool engine::CopyFileData(int srcFd, int dstFd) {
    if (lseek(srcFd, 0, SEEK_SET) != 0) {
        return false;
    }
    return qlib::CopyData(srcFd, dstFd) && fsync(dstFd) == 0;
}

qlib::UniqueFd engine::OpenBackupFile(int dirFd, std::string_view file, bool create, std::string *why) {
    platform::SharedOpen how;
    if (create) {
        how.flags = O_WRONLY | O_CREAT | O_TRUNC;
        how.mode = kBackupFileMode;
        how.planted = platform::Planted::kReplace;
    }
    return platform::OpenSharedAt(dirFd, file, how, why);
}
