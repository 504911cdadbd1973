// The boot lock: a System V semaphore that every program changing the USB
// boot partition takes first, the install flag raised in the kernel while the
// partition is mounted, and the mount of the boot partition under both.
//
// The lock stays a mutual exclusion (never above 1) and the install flag stays
// balanced: this process gives back only what it took.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/mount.h"
#include "platform/path.h"
#include "platform/shared.h"
#include "qlib/base/raii.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"

namespace {

constexpr key_t kBootLockKey = 0x47707041;
// Only root takes the lock: every program that changes the boot partition
// mounts it, which takes root. Another user who could change the semaphore
// could hold it for ever or raise it above 1 and let two changers in at once.
constexpr int kBootLockMode = 0600;
// The mount point lies in "/tmp", where others can write.
constexpr mode_t kBootMountMode = 0755;
constexpr const char *kInstallFlag = "/proc/sys/kernel/quil_install_flag";
constexpr const char *kModule = "boot_lock";

// What this process holds.
bool gBootLockHeld;
bool gInstallFlagRaised;

bool SemaphoreOp(int semId, short delta) {
    sembuf op{0, delta, SEM_UNDO};
    return semop(semId, &op, 1) == 0;
}

// Writes one reference-count character to the install flag.
bool WriteInstallFlag(char value, const char *failure) {
    qlib::UniqueFd fd(open(platform::Resolve(kInstallFlag).c_str(), O_RDWR));
    if (!fd) {
        platform::Log(LOG_ERR, "%s(%d): failed to open %s", kModule, __LINE__, kInstallFlag);
        return false;
    }
    if (write(fd.get(), &value, 1) != 1) {
        platform::Log(LOG_ERR, "%s(%d): %s %s", kModule, __LINE__, failure, kInstallFlag);
        return false;
    }
    return true;
}

// Takes the lock, blocking while another process holds it.
void TakeBootLock() {
    int semId = -1;
    if (!QUILBootSemGet(&semId)) {
        platform::Log(LOG_ERR, "QUILBootSemGet fail\n");
        platform::Log(LOG_ERR, "Wait fail");
        return;
    }
    if (!SemaphoreOp(semId, -1)) {
        platform::Log(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        platform::Log(LOG_ERR, "Wait fail");
        return;
    }
    gBootLockHeld = true;
    if (!QUILIsUsbBoot()) {
        return;
    }
    if (WriteInstallFlag('1', "failed to inc refcnt on")) {
        gInstallFlagRaised = true;
    } else {
        QUILBootSemSignal();
    }
}

// Takes or makes "/tmp/bootmnt" as a directory of this program: a link, a
// file or an empty directory that another user planted there is replaced,
// anything else refused, so the partition is never mounted over a link.
bool MakeBootMountPoint(std::string *why) {
    const std::string_view path = kBootMountPoint;
    const size_t slash = path.rfind('/');
    return static_cast<bool>(platform::MakeSharedDirectory(path.substr(0, slash), path.substr(slash + 1),
                                                           kBootMountMode, platform::Planted::kReplace, why));
}

int MountBootDevice(const char *szDevice) {
    const std::string device = platform::Resolve(szDevice);
    const std::string target = platform::Resolve(kBootMountPoint);
    if (platform::Mount(device, target, "ext2", MS_SILENT) == 0) {
        return 0;
    }
    if (errno != EBUSY && platform::Mount(device, target, "vfat", MS_SILENT) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        platform::Log(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kModule, __LINE__, szDevice,
                      kBootMountPoint, errno);
    }
    QUILBootInstallRelease();
    return -1;
}

}  // namespace

bool QUILBootSemGet(int *pSemId) {
    if (pSemId == nullptr) {
        return false;
    }
    const int created = semget(kBootLockKey, 1, IPC_CREAT | IPC_EXCL | kBootLockMode);
    if (created >= 0) {
        if (semctl(created, 0, SETVAL, 1) < 0) {
            return false;
        }
        *pSemId = created;
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    *pSemId = semget(kBootLockKey, 1, 0);
    return true;
}

bool QUILBootSemSignal() {
    int semId = -1;
    if (!QUILBootSemGet(&semId)) {
        platform::Log(LOG_ERR, "QUILBootSemGet fail\n");
        return false;
    }
    if (!gBootLockHeld) {
        return true;  // nothing of ours to give back
    }
    if (!SemaphoreOp(semId, 1)) {
        platform::Log(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return false;
    }
    gBootLockHeld = false;
    return true;
}

bool QUILBootInstallRelease() {
    bool result = true;
    if (QUILIsUsbBoot() && gInstallFlagRaised) {
        result = WriteInstallFlag('0', "failed to dec refcnt on");
        gInstallFlagRaised = false;
    }
    if (!QUILBootSemSignal()) {
        platform::Log(LOG_ERR, "Signal fail");
    }
    return result;
}

int QUILBootMount(const char *szDevice, int mode) {
    if (mode != 1) {
        platform::Umount(platform::Resolve(kBootMountPoint));
        QUILBootInstallRelease();
        return 0;
    }
    TakeBootLock();
    std::string why;
    if (!MakeBootMountPoint(&why)) {
        platform::Log(LOG_ERR, "%s(%d): failed to mkdir. %s", kModule, __LINE__, why.c_str());
        QUILBootInstallRelease();
        return -1;
    }
    return MountBootDevice(szDevice != nullptr ? szDevice : kBootDevice);
}

int QUILBootPartitionUnlock() { return QUILBootMount(kBootDevice, 1); }

int QUILBootPartitionLock() { return QUILBootMount(kBootDevice, 0); }
