// Mounting and force-unmounting other partitions (the disks' system partition).
//
// The mount point is made through the shared-place directory making: in a
// directory that others can write ("/tmp") a link or a directory of another
// user planted at its name would put the mount, and everything the run then
// writes below it, elsewhere.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/shared.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/run_state.h"
#include "updater/facts.h"
#include "updater/flash/flash.h"

namespace {

constexpr mode_t kMountPointMode = 0755;
// mkdir's status for a directory it could not make.
constexpr int kMakeFailed = 1;

bool AlreadyMounted(const char *szDevPath, const char *szPath) {
    FS_INFO *info = nullptr;
    const bool mounted = FSInfoGet(szPath, &info) > 0 && info != nullptr && std::strcmp(info->szDevice, szDevPath) == 0;
    FSInfoFree(info);
    return mounted;
}

// Takes or makes the mount point `path` (an appliance path) as a directory of
// this program: a link, a file or an empty directory planted at its name is
// replaced; anything else refuses (logged).
bool MakeMountPoint(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
        UPDT_LOG(LOG_ERR, "no mount point in [%.*s]", static_cast<int>(path.size()), path.data());
        return false;
    }
    const std::string parent = slash == 0 ? "/" : std::string(path.substr(0, slash));
    std::string why;
    if (!platform::MakeSharedDirectory(parent, path.substr(slash + 1), kMountPointMode, platform::Planted::kReplace,
                                       &why)) {
        UPDT_LOG(LOG_ERR, "%s", why.c_str());
        return false;
    }
    return true;
}

}  // namespace

int UPDTMountPartition(const char *szDevPath, const char *szPath) {
    if (szDevPath == nullptr || szPath == nullptr) {
        return -1;
    }
    if (!MakeMountPoint(szPath)) {
        UPDT_LOG(LOG_ERR, "fail to make directory :%s", szPath);
        return kMakeFailed;
    }
    if (AlreadyMounted(szDevPath, szPath)) {
        UPDT_LOG(LOG_ERR, "already mounted. dev=%s, path=%s", szDevPath, szPath);
        return 0;
    }
    const int status = UPDTShellStatus({"/bin/mount", {AppliancePath(szDevPath), AppliancePath(szPath)}});
    if (status != 0) {
        UPDT_LOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", szDevPath, szPath);
    }
    return status;
}

int UPDTForceUmount(const char *szPath) {
    if (szPath == nullptr) {
        return -1;
    }
    platform::CommandStreams quiet;
    quiet.quiet = true;
    return UPDTShellStatus({"/bin/umount", {"-f", AppliancePath(szPath)}}, quiet);
}
