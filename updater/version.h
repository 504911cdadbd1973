// The version record of an installed system or of an update, and the
// compatibility analysis that decides whether the update may be installed.
#pragma once

#include <cstdint>

struct VERSION_INFO {
    char unique[33];
    int majorversion;
    int minorversion;
    int QFMVersion;
    int buildphase;
    int buildnumber;
    int64_t extractsize;         // kilobytes
    int64_t packageextractsize;  // kilobytes
};

inline constexpr const char *kInstalledVersionFile = "/etc.defaults/VERSION";

int UPDTReadSystemVersion(const char *szRoot, VERSION_INFO *pInfo, int *pCode);
int UPDTReadPatchVersion(const char *szDir, VERSION_INFO *pInfo, int *pCode);
int UPDTCheckVersion(const VERSION_INFO *pInstalled, const VERSION_INFO *pUpdate, int bNetworkInstall,
                     int bSameBuild, int *pCode);
int UPDTAnalyze(int bNetworkInstall, VERSION_INFO *pUpdate);
