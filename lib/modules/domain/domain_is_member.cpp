/*
 * Reports domain membership from the global settings: 1 or 0, or -1 when unreadable; the guard
 * frees the hash.
 */
#include "qlib/base/raii.h"
#include "qlib/hash.h"
#include "quil/domain.h"

int QUILDomainIsMember(void) {
    QLIBSZHASH *settings = QUILDomainGlobalRead();
    if (settings == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&settings] { QLIBCSzHashFree(settings); });
    return QUILDomainSettingsAreMember(settings);
}
