#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "quil/domain.h"

int QUILDomainGlobalGet(QLIBSZHASH **ppHash) {
    if (QLIB_BAD_ARG(ppHash != nullptr && *ppHash != nullptr, 0)) {
        return -1;
    }
    return QLIBCFileGetSection(kQuilSmbConf, kQuilSmbGlobal, ppHash) < 0 ? -1 : 0;
}
