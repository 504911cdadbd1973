// The host tag of backup tasks: "<host name>_<MAC of eth0>".
#include <cctype>
#include <cstdio>
#include <string>

#include "file/file_kv_internal.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "quil/backup.h"

namespace {

// The kernel's host name and the first network card's address.
constexpr const char *kHostNameFile = "/proc/sys/kernel/hostname";
constexpr const char *kMacFile = "/sys/class/net/eth0/address";

// The first line of a kernel file, without blanks around it.
bool ReadFirstLine(const char *file, std::string &text) {
    qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(file), "r"));
    if (!in) {
        return false;
    }
    char buf[256] = {};
    if (std::fgets(buf, sizeof buf, in.get()) == nullptr) {
        return false;
    }
    text = qlib::kv::Normalised(buf);
    return !text.empty();
}

// "aa:bb:cc:dd:ee:ff" as twelve upper-case hex digits.
bool MacDigits(const std::string &address, std::string &digits) {
    unsigned byte[6];
    char end = 0;
    if (std::sscanf(address.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &byte[0], &byte[1], &byte[2], &byte[3], &byte[4],
                    &byte[5], &end) != 6) {
        return false;
    }
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", byte[0], byte[1], byte[2], byte[3], byte[4],
                  byte[5]);
    digits = text;
    return true;
}

}  // namespace

int QUILBkpCreateHostMac(char *szBuf, int cbBuf) {
    if (szBuf == nullptr || cbBuf <= 0) {
        QLIB_RAISE(QLIB_ERR_BAD_ARGUMENT);
        return -1;
    }
    std::string host;
    std::string address;
    std::string digits;
    if (!ReadFirstLine(kHostNameFile, host) || !ReadFirstLine(kMacFile, address) || !MacDigits(address, digits)) {
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    const int length = std::snprintf(szBuf, static_cast<size_t>(cbBuf), "%s_%s", host.c_str(), digits.c_str());
    if (length < 0 || length >= cbBuf) {
        QLIB_RAISE(QLIB_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
