/*
 * Looks up a service's fixed configuration (number, name and link path) in a static table that
 * holds only the pgsql entry. An unknown service raises not-found and leaves pConf untouched.
 */
#include <cstdio>
#include <cstring>

#include "qlib/base/raise.h"
#include "quil/service.h"

namespace {

struct ServiceEntry {
    int service;
    const char *name;
    const char *link;
};

constexpr ServiceEntry kServices[] = {
    {QUIL_SERVICE_PGSQL, "pgsql", "/var/database/pgsql"},
};

}  // namespace

int QUILServiceConfGet(int iService, QUIL_SERVICE_CONF *pConf) {
    if (QLIB_BAD_ARG(pConf != nullptr, 0)) {
        return -1;
    }
    for (const ServiceEntry &entry : kServices) {
        if (entry.service == iService) {
            // The struct is zeroed first so that nothing from the caller's data remains. snprintf
            // cuts a name or path that is too long to its field size.
            std::memset(pConf, 0, sizeof *pConf);
            pConf->iService = iService;
            std::snprintf(pConf->szName, sizeof pConf->szName, "%s", entry.name);
            std::snprintf(pConf->szLinkPath, sizeof pConf->szLinkPath, "%s", entry.link);
            return 0;
        }
    }
    QLIB_RAISE(QLIB_ERR_NOT_FOUND);
    return -1;
}
