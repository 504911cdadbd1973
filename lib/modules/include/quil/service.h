// Services and where their data lives. A service with a link keeps its data
// in the directory that a fixed symbolic link points to; the database
// service (11) has the link "/var/database/pgsql", pointing to its cluster on
// a data volume once it was moved there (a real directory before that).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_SERVICE_PGSQL 11

typedef struct QUIL_SERVICE_CONF {
    int iService;
    char szName[32];
    char szLinkPath[256];  // the service link, "" for a service without one
} QUIL_SERVICE_CONF;

// The settings of a service. 0, or -1 for an unknown service (0x2000).
int QUILServiceConfGet(int iService, QUIL_SERVICE_CONF *pConf);

// Points the service's link to szPath, an existing directory: the new link
// is made under a temporary name and renamed over the old one, so the link
// is never missing. A real directory at the link path is never replaced
// (0x0D00), nor is the link pointed to a missing directory (0x2000). 0 or -1.
int QUILServiceLinkSet(int iService, const char *szPath);

#ifdef __cplusplus
}
#endif
