/*
 * Leaves the domain through GlobalUpdate: sets security to user and workgroup to WorkGroup, then
 * drops realm; a failed set reports kFailed.
 */
#include "qlib/hash.h"
#include "quil/domain.h"
#include "quil/share.h"

namespace {

using quil::share::Edit;

Edit LeaveDomain(QLIBSZHASH **settings) {
    if (QLIBCSzHashSetValue(settings, "security", "user") < 0 ||
        QLIBCSzHashSetValue(settings, "workgroup", "WorkGroup") < 0) {
        return Edit::kFailed;
    }
    QLIBCSzHashRemoveKey(*settings, "realm");
    return Edit::kChanged;
}

}  // namespace

int QUILDomainLeave(void) { return quil::share::GlobalUpdate(LeaveDomain); }
