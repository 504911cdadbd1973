// The recycle-bin upgrade: the one switch "cifs_recycle_bin_enabled" of old
// releases becomes the recycle bin of every share.
#include "internal/raii.h"
#include "internal/raise.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "quil/share.h"

namespace {

constexpr const char *kOldSwitch = "cifs_recycle_bin_enabled";

// Switches the recycle bin on for the home share (when the appliance has
// one) and every local share. Returns the number of shares that failed, or
// -1 when the shares cannot be listed.
int EnableEverywhere() {
    int failures = 0;
    if (QUILShareRecycleBinSet(QUIL_SHARE_HOMES, 1) != 0 && QLIBCErrGet() != QLIB_ERR_SECTION_EMPTY) {
        ++failures;
    }
    QLIBSZLIST *shares = QLIBCSzListAlloc(4096);
    if (shares == nullptr) {
        return -1;
    }
    const int count = QUILShareEnum(&shares);
    const qlib::MallocPtr<QLIBSZLIST> hold(shares);
    if (count < 0) {
        return -1;
    }
    for (int i = 0; i < shares->nItem; ++i) {
        if (QUILShareRecycleBinSet(QLIBCSzListGet(shares, i), 1) != 0) {
            ++failures;
        }
    }
    return failures;
}

}  // namespace

int QUILShareRecycleBinUpgrade(void) {
    if (QLIBCFileCheckKeyValue(QLIB_INFO_FILE, kOldSwitch, "yes", 0) == 1 && EnableEverywhere() != 0) {
        return -1;  // the switch stays for the next run
    }
    return QLIBCFileRemoveKey(QLIB_INFO_FILE, kOldSwitch) < 0 ? -1 : 0;
}
