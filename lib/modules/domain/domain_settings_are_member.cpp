/*
 * Settings show membership when security is domain or ads, in any letter case.
 */
#include <strings.h>

#include "qlib/hash.h"
#include "quil/domain.h"

int QUILDomainSettingsAreMember(const QLIBSZHASH *pGlobal) {
    const char *security = QLIBCSzHashGetValue(pGlobal, "security");
    return security != nullptr && (strcasecmp(security, "domain") == 0 || strcasecmp(security, "ads") == 0) ? 1 : 0;
}
