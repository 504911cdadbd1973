// Windows-domain membership of the file service: the [global] section of
// the Samba settings (quil/share.h), read and rewritten through the share
// module.
#pragma once

#include "qlib/hash.h"

// Adds the settings of [global] to *ppHash. 0 or -1.
int QUILDomainGlobalGet(QLIBSZHASH **ppHash);

// The settings of [global] in a new hash (free with QLIBCSzHashFree), or
// NULL when they cannot be read.
QLIBSZHASH *QUILDomainGlobalRead(void);

// 1 when the file service is a domain member (security "domain" or "ads",
// any case), 0 when not, -1 when the settings cannot be read.
int QUILDomainIsMember(void);

// The same question of [global] settings already read: 1 or 0.
int QUILDomainSettingsAreMember(const QLIBSZHASH *pGlobal);

// Leaves the domain: security = user, workgroup = WorkGroup, realm dropped,
// under the file-service lock (exclusive, 5 seconds). 0 or -1.
int QUILDomainLeave(void);
