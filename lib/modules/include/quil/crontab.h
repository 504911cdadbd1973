// Scheduled tasks: the jobs of the system crontab "/etc/crontab", one line
// per job, identified by its command text. After a change the cron daemon
// named by "/var/run/crond.pid" is told to reread its table (SIGHUP).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define QUIL_CRONTAB "/etc/crontab"
#define QUIL_CROND_PID_FILE "/var/run/crond.pid"

enum { QUIL_SCHED_CMD_LEN = 1024, QUIL_SCHED_EVERY_DAY = 127 };

typedef struct QUILSCHEDULE {
    int wdayMask;      // bit d: weekday d (0 Sunday ... 6 Saturday); 127 every day
    int hourFirst;     // 0-23
    int hourInterval;  // every n hours from hourFirst to hourLast; 0: once
    int hourLast;      // 0-23, not below hourFirst
    int minute;        // 0-59
    int nRunsPerDay;   // filled by the reader
    char szCmd[QUIL_SCHED_CMD_LEN];
} QUILSCHEDULE, *PQUILSCHEDULE;

// 1 when a job whose line contains szCmd was found and parsed, 0 when none
// (0x2000), -1 on error.
int QUILScheduleGet(const char *szCmd, QUILSCHEDULE *pSchedule);
// Replaces or adds (bAppend 0) or appends the job, then reloads crond.
int QUILScheduleSet(const QUILSCHEDULE *pSchedule, int bAppend);
// The same without the reload.
int QUILScheduleSetNoHup(const QUILSCHEDULE *pSchedule, int bAppend);
// Deletes the first job whose line contains szCmd (none is no error), then
// reloads crond.
int QUILScheduleRemove(const char *szCmd);
// Replaces the first line containing szCmd by szLine, or appends szLine;
// without szLine deletes that line. Reloads crond when bHup is 1.
int QUILCrontabUpdate(const char *szCmd, const char *szLine, int bHup);

// Tells the cron daemon to reread its table, when its pid file exists.
// 0, or -1 when the pid file names no process that can be signalled.
int QUILCrondReload(void);

#ifdef __cplusplus
}

#include <optional>
#include <string>
#include <vector>

// One change of the crontab: the job line of a command, or its removal.
struct QUILCRONTABCHANGE {
    std::string cmd;                  // the text the job's line holds
    std::optional<std::string> line;  // the new line; none: the line goes
    bool every = false;               // without a line: every line holding cmd goes
};

// Makes the changes in order, each as QUILCrontabUpdate() would (a change
// with `every` deletes every line holding its command, not only the first),
// in ONE crash-safe rewrite of the crontab; nothing is written when no change
// changes it. Reloads crond once when bHup is 1. Returns 0, or -1 with the
// crontab as it was.
int QUILCrontabUpdateMany(const std::vector<QUILCRONTABCHANGE> &changes, int bHup);
#endif
