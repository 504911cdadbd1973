// The recycle-bin upgrade: the one switch "cifs_recycle_bin_enabled" of old
// releases becomes the recycle bin of every share.
#include <set>
#include <string>

#include "qlib/base/raii.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/list.h"
#include "qlib/settings.h"
#include "quil/share.h"
#include "share/share_recycle_internal.h"

namespace {

constexpr const char *kOldSwitch = "cifs_recycle_bin_enabled";

// Switches the recycle bin on for the home share (when the appliance has
// one) and every local share, in one rewrite. 0 or -1.
int EnableEverywhere() {
    QLIBSZLIST *list = QLIBCSzListAlloc(4096);
    if (list == nullptr) {
        return -1;
    }
    const int count = QUILShareEnum(&list);
    const qlib::MallocPtr<QLIBSZLIST> hold(list);
    if (count < 0) {
        return -1;
    }
    std::set<std::string> shares = {QUIL_SHARE_HOMES};
    for (int i = 0; i < list->nItem; ++i) {
        shares.insert(QLIBCSzListGet(list, i));
    }
    std::set<std::string> missing;
    return quil::share::SwitchRecycleBins(shares, true, &missing);
}

}  // namespace

int QUILShareRecycleBinUpgrade(void) {
    if (qlib::settings::IsYes(kOldSwitch) && EnableEverywhere() != 0) {
        return -1;  // the switch stays for the next run
    }
    return qlib::settings::Remove(kOldSwitch) < 0 ? -1 : 0;
}
