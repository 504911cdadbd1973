// Changes the settings of [global] under the file-service lock.
#include "qlib/base/blocks.h"
#include "qlib/base/raii.h"
#include "qlib/file.h"
#include "quil/share.h"

namespace quil::share {

namespace {

// Seconds passed to the file lock.
constexpr int kLockTimeout = 5;
// Allocation size of the hash that holds the [global] settings.
constexpr int kHashPool = 4096;

// Reads [global] into a hash and lets edit change it. The section is written back only on
// kChanged; kUnchanged returns 0 without a write, and kFailed returns -1.
int EditGlobal(const std::function<Edit(QLIBSZHASH **)> &edit) {
    qlib::HashBlock settings(QLIBCSzHashAlloc(kHashPool));
    if (!settings || GlobalGet(settings.address()) != 0) {
        return -1;
    }
    switch (edit(settings.address())) {
        case Edit::kFailed:
            return -1;
        case Edit::kUnchanged:
            return 0;
        case Edit::kChanged:
            break;
    }
    return QLIBCFileSetSection(QUIL_SMB_CONF, kGlobalSection, nullptr, settings.get(), kKeyFormat) == 1 ? 0 : -1;
}

}  // namespace

int GlobalUpdate(const std::function<Edit(QLIBSZHASH **)> &edit) {
    if (QLIBCFileLock(QLIB_LOCK_SMB | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    // The guard releases the lock on every return from EditGlobal, including when edit throws.
    const qlib::ScopeGuard unlock([] { QLIBCFileUnlock(QLIB_LOCK_SMB); });
    return EditGlobal(edit);
}

}  // namespace quil::share
