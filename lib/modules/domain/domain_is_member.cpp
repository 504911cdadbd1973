#include "internal/raii.h"
#include "qlib/hash.h"
#include "quil/domain.h"

namespace {
constexpr int kHashPool = 4096;
}

int QUILDomainIsMember(void) {
    QLIBSZHASH *settings = QLIBCSzHashAlloc(kHashPool);
    if (settings == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&settings] { QLIBCSzHashFree(settings); });
    if (QUILDomainGlobalGet(&settings) != 0) {
        return -1;
    }
    return QUILDomainSettingsAreMember(settings);
}
