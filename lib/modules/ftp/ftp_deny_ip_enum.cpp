// Lists the addresses denied to FTP.
#include <cstring>
#include <string>

#include "file/file_kv_internal.h"
#include "ftp/ftp_internal.h"
#include "platform/path.h"
#include "qlib/base/raise.h"
#include "quil/ftp.h"

int ConnSecurityDenyIPEnum(QLIBSZLIST **ppList) {
    if (QLIB_BAD_ARG(ppList != nullptr && *ppList != nullptr, 0)) {
        return -1;
    }
    int result = 0;
    // Addresses are appended after whatever *ppList already holds.
    const int code = qlib::kv::ScanLines(platform::Resolve(QUIL_HOSTS_DENY), [&](qlib::LineReader &reader) {
        const std::optional<std::string> address = quil::ftp::RuleAddress(reader.view());
        // Rule fields that are not an IPv4 or IPv6 address, such as host names, are skipped.
        if (!address || !quil::ftp::IsIPAddress(*address)) {
            return qlib::kv::Scan::kNext;
        }
        if (QLIBCSzListPush(ppList, address->c_str()) < 0) {
            platform::Log(LOG_ERR, "%s: %s(%d) - QLIBCSzListPush(%s) failed!! err=[%d]\n", QLIB_MODULE,
                          "ConnSecurityDenyIPEnum", __LINE__, address->c_str(), QLIBCErrGet());
            result = -1;
            // result keeps the push failure for the check below, whatever code the scan then
            // returns.
            return qlib::kv::Scan::kFailed;
        }
        return qlib::kv::Scan::kNext;
    });
    // An open failure is logged and still ends in -1 below, so a missing deny file is an error
    // here, unlike the chroot list.
    if (code == QLIB_ERR_OPEN) {
        platform::Log(LOG_ERR, "%s: %s(%d) - fopen(%s) failed!! err=[%s]\n", QLIB_MODULE, "ConnSecurityDenyIPEnum",
                      __LINE__, QUIL_HOSTS_DENY, qlib::OpenFailureText(errno).c_str());
    }
    if (code != 0 || result != 0) {
        if (code > 0) {
            QLIB_RAISE(code);
        }
        return -1;
    }
    // The count includes any entries *ppList held before the call.
    return (*ppList)->nItem;
}
