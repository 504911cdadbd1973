#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "quil/domain.h"

namespace {
constexpr int kLockTimeout = 5;

int RewriteGlobal() {
    QLIBSZHASH *settings = QUILDomainGlobalRead();
    if (settings == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&settings] { QLIBCSzHashFree(settings); });
    if (QLIBCSzHashSetValue(&settings, "security", "user") < 0 ||
        QLIBCSzHashSetValue(&settings, "workgroup", "WorkGroup") < 0) {
        return -1;
    }
    QLIBCSzHashRemoveKey(settings, "realm");
    return QLIBCFileSetSection(kQuilSmbConf, kQuilSmbGlobal, nullptr, settings, kQuilSmbFormat) == 1 ? 0 : -1;
}
}  // namespace

int QUILDomainLeave(void) {
    if (QLIBCFileLock(QLIB_LOCK_SMB | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    const int result = RewriteGlobal();
    QLIBCFileUnlock(QLIB_LOCK_SMB);
    return result;
}
