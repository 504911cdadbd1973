// The check mode (-d): may the update in a directory go onto the system that
// the disks hold? Used by the network installer.
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"

namespace {

constexpr const char *kDiskRoot = "/tmpRoot";

// The comparison of the update with the disks' system, while it is mounted.
int CompareWithDiskSystem(const char *szDir) {
    char szDevice[32] = {};
    QUILDiskSysDevicePathGet(szDevice, sizeof szDevice);
    if (UPDTMountPartition(szDevice, kDiskRoot) != 0) {
        UPDT_LOG(LOG_ERR, "fail to mount root partition at %s", kDiskRoot);
        return kResultBootMedia;
    }
    VERSION_INFO installed{};
    int code = 0;
    if (UPDTReadSystemVersion(kDiskRoot, &installed, &code) < 0) {
        return 0;  // no system on the disks to protect
    }
    VERSION_INFO update{};
    if (UPDTReadPatchVersion(szDir, &update, &code) < 0) {
        return code;
    }
    if (UPDTCheckVersion(&installed, &update, gbNetworkInstall, 1, &code) < 0) {
        return code;
    }
    return 0;
}

}  // namespace

int UPDTCheckMode(const char *szDir) {
    if (gbNetworkInstall == 0) {
        UPDT_LOG(LOG_ERR, "Bad parameters: is network install: %d", gbNetworkInstall);
        return -1;
    }
    const int result = CompareWithDiskSystem(szDir);
    UPDTForceUmount(kDiskRoot);
    return result;
}
