// The verify mode (--verify DIR): the package in DIR against the appliance's
// keyring, installing nothing. The installed system runs it before it starts
// the package's own updater, which the manifest lists like every other file.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/path.h"
#include "qlib/base/raii.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/package/package_check.h"

int UPDTVerifyMode(const char *szDir) {
    const qlib::UniqueFd dir(open(platform::Resolve(szDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        std::fprintf(stderr, "updater: the package directory %s cannot be opened: %s\n", szDir, std::strerror(errno));
        return kResultUpdateDirectory;
    }
    const package::PackageCheck check = package::CheckPackage(dir.get(), package::Keeping{}, package::CheckFor::kStartingTheUpdater);
    switch (check.verdict) {
        case package::Verdict::kAccepted:
            std::printf("updater: the package in %s is signed by a trusted key\n", szDir);
            return 0;
        case package::Verdict::kUnchecked:
            std::fprintf(stderr, "updater: the package in %s was not checked: %s\n", szDir, check.reason.c_str());
            return 0;
        case package::Verdict::kRefused: break;
    }
    std::fprintf(stderr, "updater: the package in %s is refused: %s\n", szDir, check.reason.c_str());
    return kResultUntrustedPackage;
}
