#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "internal/raii.h"
#include "platform/path.h"
#include "qlib/error.h"
#include "updater/common/report.h"

namespace {

constexpr off_t kUpdateLogLimit = 10000;

std::string LocalTimeStamp() {
    char stamp[64] = {};
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    return stamp;
}

}  // namespace

void UPDTLogWrite(const char *message) {
    if (message == nullptr) {
        return;
    }
    const std::string line = LocalTimeStamp() + "\t" + message;
    // The error record tells a caller that cares why the line is missing.
    QLIBCErrLogSet(kUpdateLogFile, line.c_str());
}

void UPDTLogTrim() {
    const std::string path = platform::Resolve(kUpdateLogFile);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size <= kUpdateLogLimit) {
        return;
    }
    QLIBCErrLogClear(kUpdateLogFile);
}
