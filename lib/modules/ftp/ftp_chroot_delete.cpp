// Removes users from the chroot list.
#include <cstring>
#include <string>

#include "ftp/ftp_internal.h"
#include "platform/log.h"
#include "qlib/base/raise.h"
#include "qlib/base/regular_file.h"
#include "quil/ftp.h"

int QUILFTPDeleteChrootUser(const QLIBSZLIST *pList) {
    if (QLIB_BAD_ARG(pList != nullptr, 0)) {
        return -1;
    }
    // The file is opened only to check that it can be read, and the handle is closed at once. A
    // missing file fails here with the open error instead of being created by the rewrite.
    if (!qlib::UniqueFile(qlib::OpenRegularFile(platform::Resolve(QUIL_FTP_CHROOT_CONF), "r"))) {
        platform::Log(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", "QUILFTPDeleteChrootUser", __LINE__,
                      std::strerror(errno));
        QLIB_RAISE(QLIB_ERR_OPEN);
        return -1;
    }
    // Entries matching a listed name, ignoring case, are dropped; comments, empty lines and all
    // other entries are kept, and no names are appended.
    const auto unlisted = [pList](const std::string &entry) { return !quil::ftp::ListHoldsNoCase(pList, entry); };
    if (const int code = quil::ftp::RewriteChroot(unlisted, nullptr); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}
