// The domain's administrators become administrators of the file service:
// "admin users = @"<workgroup>\domain admins"" in [global].
#include <string>

#include "qlib/hash.h"
#include "quil/domain.h"
#include "quil/group.h"
#include "quil/share.h"

namespace {

using quil::share::Edit;

constexpr char kAdminUsersKey[] = "admin users";
constexpr char kDomainAdminsGroup[] = "domain admins";

Edit SetAdminUsers(QLIBSZHASH **settings) {
    // Only a domain member gets the setting; otherwise [global] is left untouched.
    if (QUILDomainSettingsAreMember(*settings) == 0) {
        return Edit::kUnchanged;
    }
    const char *workgroup = QLIBCSzHashGetValue(*settings, "workgroup");
    // For workgroup "CORP" this builds @"CORP\domain admins"; with no workgroup key it builds
    // @"\domain admins".
    const std::string admins =
        "@\"" + std::string(workgroup != nullptr ? workgroup : "") + "\\" + kDomainAdminsGroup + "\"";
    const char *current = QLIBCSzHashGetValue(*settings, kAdminUsersKey);
    // An identical value returns kUnchanged, so nothing is marked for rewriting.
    if (current != nullptr && admins == current) {
        return Edit::kUnchanged;
    }
    // A negative result from the hash setter becomes kFailed.
    return QLIBCSzHashSetValue(settings, kAdminUsersKey, admins.c_str()) < 0 ? Edit::kFailed : Edit::kChanged;
}

}  // namespace

int QUILGroupSmbAdminUsersSet(void) { return quil::share::GlobalUpdate(SetAdminUsers); }
