// Reads the settings of [global], the file service's own section.
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/share.h"

namespace quil::share {

int GlobalGet(QLIBSZHASH **ppHash) {
    if (QLIB_BAD_ARG(ppHash != nullptr && *ppHash != nullptr, 0)) {
        return -1;
    }
    return QLIBCFileGetSection(QUIL_SMB_CONF, kGlobalSection, ppHash) < 0 ? -1 : 0;
}

}  // namespace quil::share
