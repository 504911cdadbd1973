// Time zone and time server settings.
//
// What it keeps and where:
// - "timezone", "run_ntp_client", "run_ntp_server", "ntpdate_period",
//   "ntpdate_server" and "ntpdate_server_backup" of "/etc/quilinfo.conf";
// - the zone's derived files: "/etc/localtime" (a copy of the zone file under
//   "/usr/share/zoneinfo/Timezone/"), "/etc/TZ" (the zone's POSIX TZ string
//   from the zone list "/usr/share/zoneinfo/Timezone/tzlist") and
//   "/etc/sysconfig/clock";
// - the time daemon's "/etc/ntp.conf", restarted through
//   "/usr/quil/etc/rc.d/S23ntpd.sh restart" after a change.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_ZONE_DIR "/usr/share/zoneinfo/Timezone/"
#define QUIL_ZONE_LIST "/usr/share/zoneinfo/Timezone/tzlist"
#define QUIL_LOCALTIME "/etc/localtime"
#define QUIL_TZ_FILE "/etc/TZ"
#define QUIL_CLOCK_FILE "/etc/sysconfig/clock"
#define QUIL_NTP_CONF "/etc/ntp.conf"
#define QUIL_NTP_SCRIPT "/usr/quil/etc/rc.d/S23ntpd.sh"

typedef struct QUILNTP {
    int client;              // "run_ntp_client" is "yes"
    char period[10];         // "ntpdate_period"
    char server[64];         // "ntpdate_server"
    char serverBackup[64];   // "ntpdate_server_backup"
    int ntpServer;           // "run_ntp_server" is "yes"
} QUILNTP;

int QUILZoneGet(char *szZone, int cbZone, int *pcbNeed);
int QUILZoneSet(const char *szZone);
int QUILZoneIsDayLightSaving(int *pbDst);

int QUILNtpGet(QUILNTP *pNtp);
int QUILNtpSetEx(const QUILNTP *pNtp);
int QUILNtpSet(const QUILNTP *pNtp);
int QUILTimeUpdateConf(const char *szPattern, const char *szLine);

#ifdef __cplusplus
}
#endif
