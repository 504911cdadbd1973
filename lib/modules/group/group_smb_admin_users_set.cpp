// The domain's administrators become administrators of the file service:
// "admin users = @"<workgroup>\domain admins"" in [global].
#include <string>

#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/hash.h"
#include "quil/domain.h"
#include "quil/group.h"

namespace {
constexpr int kLockTimeout = 5;
constexpr char kAdminUsersKey[] = "admin users";
constexpr char kDomainAdminsGroup[] = "domain admins";

int SetAdminUsers() {
    QLIBSZHASH *settings = QUILDomainGlobalRead();
    if (settings == nullptr) {
        return -1;
    }
    const qlib::ScopeGuard release([&settings] { QLIBCSzHashFree(settings); });
    if (QUILDomainSettingsAreMember(settings) == 0) {
        return 0;
    }
    const char *workgroup = QLIBCSzHashGetValue(settings, "workgroup");
    const std::string admins =
        "@\"" + std::string(workgroup != nullptr ? workgroup : "") + "\\" + kDomainAdminsGroup + "\"";
    const char *current = QLIBCSzHashGetValue(settings, kAdminUsersKey);
    if (current != nullptr && admins == current) {
        return 0;
    }
    if (QLIBCSzHashSetValue(&settings, kAdminUsersKey, admins.c_str()) < 0) {
        return -1;
    }
    return QLIBCFileSetSection(kQuilSmbConf, kQuilSmbGlobal, nullptr, settings, kQuilSmbFormat) == 1 ? 0 : -1;
}
}  // namespace

int QUILGroupSmbAdminUsersSet(void) {
    if (QLIBCFileLock(QLIB_LOCK_SMB | QLIB_LOCK_EX | QLIB_LOCK_NB, kLockTimeout) != 0) {
        return -1;
    }
    const int result = SetAdminUsers();
    QLIBCFileUnlock(QLIB_LOCK_SMB);
    return result;
}
