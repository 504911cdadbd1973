// Stage C: the system archive and the package directory go onto the volume,
// decompressed or as they are. Nothing further is done with them here.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "internal/raii.h"
#include "platform/path.h"
#include "qlib/error.h"
#include "qlib/proc.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/staging.h"

namespace {

// Decompression reports at most 70 % of stage C.
constexpr double kDecompressShare = 0.7;
constexpr const char *kStagingFailedSentence =
    "The update could not be staged on the volume. Please make sure the volume has enough free space.";

std::string InUpdateDir(const char *name) { return std::string(gszUpdateDir) + "/" + name; }
std::string OnVolume(const char *name) { return std::string(gszVolumePath) + "/" + name; }

bool Exists(const std::string &path) { return access(platform::Resolve(path).c_str(), F_OK) == 0; }

// Decompress when the volume has room for the unpacked archive and the packages.
bool ShouldDecompress(const VERSION_INFO *pUpdate) {
    const int64_t needKB = pUpdate->extractsize + pUpdate->packageextractsize;
    if (needKB <= 0) {
        UPDT_LOG(LOG_ERR, "Bad parameters %lld", static_cast<long long>(needKB));
        return false;
    }
    struct statfs fs {};
    if (statfs(platform::Resolve(gszVolumePath).c_str(), &fs) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to statfs %s [%m]", gszVolumePath);
        return false;
    }
    const uint64_t freeKB = (static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize)) >> 10;
    return static_cast<uint64_t>(needKB) <= freeKB;
}

// The child of the decompression: runs xz and says by its exit status whether it worked.
[[noreturn]] void DecompressInChild(const std::string &source, const std::string &target) {
    const std::string cmd = ShellProgram("/usr/bin/xz") + " -cd " + ShellPath(source) + " > " + ShellPath(target);
    if (UPDTExecute(cmd.c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd.c_str());
        _exit(1);
    }
    _exit(0);
}

int DecompressProgress(const std::string &target, int64_t extractKB, off_t *pLastSize) {
    struct stat st {};
    if (stat(platform::Resolve(target).c_str(), &st) == 0) {
        *pLastSize = st.st_size;
    }
    const int64_t percent = extractKB != 0 ? (static_cast<int64_t>(*pLastSize) >> 10) * 100 / extractKB : 0;
    // A negative value (from a negative expected size) would tell the reader
    // that the run has ended.
    return std::max(static_cast<int>(static_cast<double>(percent) * kDecompressShare), 0);
}

// A descriptor that becomes readable when the child ends; empty where the
// kernel has none (before Linux 5.3).
qlib::UniqueFd OpenChildEndFd(pid_t child) {
#ifdef SYS_pidfd_open
    return qlib::UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
#else
    (void)child;
    return qlib::UniqueFd();
#endif
}

// Waits one second, or less when the child ends before.
void WaitOneSecondOrEnd(const qlib::UniqueFd &childEnd) {
    if (!childEnd) {
        sleep(1);
        return;
    }
    struct pollfd ready {childEnd.get(), POLLIN, 0};
    if (poll(&ready, 1, 1000) < 0 && errno != EINTR) {
        sleep(1);
    }
}

// Polls the child once a second, reporting how far the target has grown; the
// wait between two polls ends early when the child ends.
bool WaitForDecompression(pid_t child, const std::string &target, int64_t extractKB) {
    const qlib::UniqueFd childEnd = OpenChildEndFd(child);
    off_t lastSize = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended < 0) {
            return false;
        }
        if (ended == child) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        UPDTProgressSet(kStageStaging, DecompressProgress(target, extractKB, &lastSize));
        WaitOneSecondOrEnd(childEnd);
    }
}

bool Decompress(const std::string &source, int64_t extractKB) {
    UPDT_LOG(LOG_ERR, "Decompress hda1.tgz to QuilUpgrade.tar");
    const std::string target = OnVolume("QuilUpgrade.tar");
    const pid_t child = QLIBCProcFork();
    if (child < 0) {
        UPDT_LOG(LOG_ERR, "QLIBCProcFork fail[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        return false;
    }
    if (child == 0) {
        DecompressInChild(source, target);
    }
    if (WaitForDecompression(child, target, extractKB)) {
        return true;
    }
    // A partial archive only takes the room that a retry needs.
    if (unlink(platform::Resolve(target).c_str()) != 0 && errno != ENOENT) {
        UPDT_LOG(LOG_ERR, "fail to remove the partial %s [%m]", target.c_str());
    }
    return false;
}

bool Move() {
    UPDT_LOG(LOG_ERR, "Move hda1.tgz to QuilUpgrade.tar.gz");
    const std::string cmd =
        ShellProgram("/bin/mv") + " -f " + ShellPath(InUpdateDir("hda1.tgz")) + " " + ShellPath(OnVolume("QuilUpgrade.tar.gz"));
    if (UPDTExecute(cmd.c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd.c_str());
        return false;
    }
    return true;
}

void MovePackages() {
    const std::string packages = InUpdateDir("packages");
    if (!Exists(packages)) {
        return;
    }
    // mv puts a directory into an existing one of the target's name: the
    // packages of an earlier update go first, so that the new ones replace them.
    const std::string target = OnVolume("QuilUpgradePackages");
    if (Exists(target)) {
        UPDTExecute((ShellProgram("/bin/rm") + " -rf " + ShellPath(target)).c_str());
    }
    const std::string cmd = ShellProgram("/bin/mv") + " -f " + ShellPath(packages) + " " + ShellPath(target);
    if (UPDTExecute(cmd.c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "mv packages to %s/QuilUpgrade.tar.gz fail.", gszVolumePath);
    }
}

}  // namespace

int UPDTStageSystemArchive(const VERSION_INFO *pUpdate, int bExtract) {
    const std::string source = InUpdateDir("hda1.tgz");
    if (Exists(source)) {
        const bool decompress = bExtract || (pUpdate != nullptr && ShouldDecompress(pUpdate));
        const int64_t extractKB = pUpdate != nullptr ? pUpdate->extractsize : 0;
        const bool staged = decompress ? Decompress(source, extractKB) : Move();
        if (!staged) {
            UPDT_LOG(LOG_ERR, "Fail to move/extract hda1 and packages!!");
            UPDTMessageSet(kStagingFailedSentence);
            return -1;
        }
    }
    UPDTProgressSet(kStageStaging, 70);
    MovePackages();
    return 0;
}
