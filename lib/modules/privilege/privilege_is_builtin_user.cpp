/*
 * Returns 1 when the name is "admin" or "guest" in any letter case, and 0 otherwise, including for
 * null. The get and set calls skip these users.
 */
#include <strings.h>

#include "quil/privilege.h"

int QLIBUserPrivilegeIsBuiltinUser(const char *szUser) {
    return szUser != nullptr && (strcasecmp(szUser, "admin") == 0 || strcasecmp(szUser, "guest") == 0) ? 1 : 0;
}
