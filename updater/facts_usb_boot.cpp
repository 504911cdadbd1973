/*
 * Reads one integer from the kernel's USB-boot file and returns 1 when it is nonzero; a file that
 * cannot be opened or read gives 0.
 */
#include <cstdio>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "updater/common/log.h"
#include "updater/facts.h"

int QUILIsUsbBoot() {
    qlib::UniqueFile fp(std::fopen(platform::Resolve(kUsbBootKernelFile).c_str(), "r"));
    if (!fp) {
        platform::Log(LOG_ERR, "%s(%d): failed to open %s", __func__, __LINE__, kUsbBootKernelFile);
        return 0;
    }
    int value = 0;
    if (std::fscanf(fp.get(), "%d", &value) != 1) {
        UPDT_LOG(LOG_ERR, "fgets failed for SZF_SYS_HAS_DYN_MODULE");
        return 0;
    }
    return value != 0 ? 1 : 0;
}
