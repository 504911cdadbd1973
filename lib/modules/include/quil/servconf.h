// Service records: the services (name, ports, titles) that the firewall and
// the port forwarding offer.
//
// What it keeps and where: the record files in "/usr/quil/etc/services.d/",
// section files with one section per service ("title", "title_key", "desc",
// "desc_key", "port_forward", "dst.ports").
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_SERVICE_RECORD_DIR "/usr/quil/etc/services.d"

enum { QUIL_SERVCONF_OVERWRITE = 1 };

// Installs a record file into the record directory under its own file name;
// with QUIL_SERVCONF_OVERWRITE an installed file of that name is replaced,
// otherwise it stays. Returns 0 or -1.
int QUILServConfInstall(const char *szFile, int iFlags);

#ifdef __cplusplus
}
#endif
