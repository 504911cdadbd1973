/*
 * Writes the system device path, cut to cbDevPath: "/dev/md0" when RAID is supported, else
 * "/dev/sda1"; -1 on a null buffer or zero length.
 */
#include <cstdio>

#include "qlib/conf.h"
#include "updater/common/log.h"
#include "updater/facts.h"

int QUILDiskSysDevicePathGet(char *szDevPath, int cbDevPath) {
    if (szDevPath == nullptr || cbDevPath == 0) {
        UPDT_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (QLIBCConfSupportRaid()) {
        std::snprintf(szDevPath, cbDevPath, "%s", "/dev/md0");
    } else {
        std::snprintf(szDevPath, cbDevPath, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
