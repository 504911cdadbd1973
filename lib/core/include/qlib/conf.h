// System settings: "/etc/quilinfo.conf" (current settings, written under the
// settings lock) and "/etc.defaults/quilinfo.conf" (the model's defaults). C++
// callers read and write them through qlib/settings.h.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QLIB_INFO_FILE "/etc/quilinfo.conf"
#define QLIB_INFO_DEFAULTS_FILE "/etc.defaults/quilinfo.conf"

int QLIBCINFOSetKeyValue(const char *szKey, const char *szValue);
int QLIBCConfMaxDisksGet(void);
int QLIBCConfKeyIsYes(const char *szKey);
int QLIBCConfSupportRaid(void);
int QLIBCConfCodePageGet(int iType, int *pCodePage);

#ifdef __cplusplus
}
#endif
