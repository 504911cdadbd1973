// Mounting and force-unmounting other partitions (the disks' system partition).
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/run_state.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"

namespace {

bool AlreadyMounted(const char *szDevPath, const char *szPath) {
    FS_INFO *info = nullptr;
    const bool mounted = FSInfoGet(szPath, &info) > 0 && info != nullptr && std::strcmp(info->szDevice, szDevPath) == 0;
    FSInfoFree(info);
    return mounted;
}

}  // namespace

int UPDTMountPartition(const char *szDevPath, const char *szPath) {
    if (szDevPath == nullptr || szPath == nullptr) {
        return -1;
    }
    int status = UPDTShellStatus(ShellProgram("/bin/mkdir") + " -p " + ShellPath(szPath) + " > /dev/null 2>&1");
    if (status != 0) {
        UPDT_LOG(LOG_ERR, "fail to make directory :%s", szPath);
        return status;
    }
    if (AlreadyMounted(szDevPath, szPath)) {
        UPDT_LOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, szPath);
        return 0;
    }
    status = UPDTShellStatus(ShellProgram("/bin/mount") + " " + ShellPath(szDevPath) + " " + ShellPath(szPath));
    if (status != 0) {
        UPDT_LOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath, szPath);
    }
    return status;
}

int UPDTForceUmount(const char *szPath) {
    if (szPath == nullptr) {
        return -1;
    }
    return UPDTShellStatus(ShellProgram("/bin/umount") + " -f " + ShellPath(szPath) + " > /dev/null 2>&1");
}
