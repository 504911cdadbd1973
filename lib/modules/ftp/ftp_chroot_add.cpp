// Adds users to the chroot list.
#include <strings.h>

#include <string>

#include "ftp/ftp_internal.h"
#include "qlib/base/raise.h"
#include "quil/ftp.h"

// Names already listed (in any letter case) are taken out of pList and not
// added again.
int QUILFTPAddChrootUser(QLIBSZLIST *pList) {
    if (QLIB_BAD_ARG(pList != nullptr, 0)) {
        return -1;
    }
    const auto keepAll = [pList](const std::string &entry) {
        for (int i = pList->nItem - 1; i >= 0; --i) {
            if (strcasecmp(QLIBCSzListGet(pList, i), entry.c_str()) == 0) {
                QLIBCSzListRemove(pList, i);
            }
        }
        return true;
    };
    if (const int code = quil::ftp::RewriteChroot(keepAll, pList); code != 0) {
        QLIB_RAISE(code);
        return -1;
    }
    return 0;
}
