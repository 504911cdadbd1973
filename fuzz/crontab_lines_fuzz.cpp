// Crontab lines: the input is the appliance's "/etc/crontab" up to its first
// NUL byte, then a command text. The jobs of the command and of a few fixed
// commands are read, stored back, appended, replaced and removed; a job
// stored for the command must be read back as stored (the harness aborts
// otherwise). The scratch
// appliance has no cron daemon pid file: the reloads do nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quil/crontab.h"

namespace {

// A job of the command, with a time taken from the input's length so that
// single runs, intervals and weekday lists all occur.
QUILSCHEDULE JobOf(const std::string &command, size_t seed) {
    QUILSCHEDULE job{};
    job.wdayMask = static_cast<int>(seed % 128);
    job.hourFirst = static_cast<int>(seed % 24);
    job.hourLast = job.hourFirst + static_cast<int>(seed % (24 - job.hourFirst));
    job.hourInterval = static_cast<int>(seed % 5);
    job.minute = static_cast<int>(seed % 60);
    std::snprintf(job.szCmd, sizeof job.szCmd, "%s", command.c_str());
    return job;
}

bool SameTime(const QUILSCHEDULE &a, const QUILSCHEDULE &b) {
    const bool once = a.hourInterval == 0 || a.hourFirst == a.hourLast;
    return a.minute == b.minute && a.hourFirst == b.hourFirst && (a.wdayMask & QUIL_SCHED_EVERY_DAY) == b.wdayMask &&
           (once ? b.hourInterval == 0 : a.hourLast == b.hourLast && a.hourInterval == b.hourInterval);
}

// A job just stored is the one read back for its command.
void CheckStored(const QUILSCHEDULE &job) {
    QUILSCHEDULE read{};
    if (QUILScheduleGet(job.szCmd, &read) != 1 || !SameTime(job, read)) {
        std::fprintf(stderr, "stored job of [%s] is not read back\n", job.szCmd);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::SplitParts(data, size, 2);
    fuzz::WriteRootFile(QUIL_CRONTAB, parts[0]);
    const std::string &command = parts[1];

    for (const char *known : {command.c_str(), "s2s_syncer", "root", "\t", "*"}) {
        QUILSCHEDULE job{};
        if (QUILScheduleGet(known, &job) == 1) {
            QUILScheduleSetNoHup(&job, 0);  // the line it was read from, rewritten
            QUILScheduleGet(job.szCmd, &job);
        }
    }
    if (!command.empty()) {
        const QUILSCHEDULE job = JobOf(command, size);
        if (QUILScheduleSet(&job, 0) == 0) {
            CheckStored(job);
        }
        QUILScheduleSetNoHup(&job, 1);
        QUILCrontabUpdate(command.c_str(), "0\t1\t*\t*\t*\troot\t/bin/true", 0);
        QUILScheduleRemove(command.c_str());
    }
    QUILCrontabUpdate("/usr/sbin/ntpdate", nullptr, 1);
    return 0;
}
