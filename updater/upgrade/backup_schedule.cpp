// Upgrade steps of scheduled jobs: obsolete crontab entries go, the automatic
// update check gets a job, the power schedule moves to its own file.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/power.h"
#include "qlib/base/blocks.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/base/rewrite.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/crontab.h"
#include "updater/common/log.h"
#include "updater/upgrade/backup.h"

namespace {

// --- Site-to-site jobs

constexpr const char *kS2STasks = "/usr/quil/etc/S2STask.conf";

int RemoveS2SJobs() {
    if (QLIBCConfKeyIsYes("support_s2s") != 1) {
        return 0;
    }
    qlib::ListBlock tasks(QLIBCSzListAlloc(512));
    if (!tasks) {
        UPDT_LOG(LOG_ERR, "Out of memory!!, quilerr=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    if (QLIBCFileEnumSection(kS2STasks, tasks.address()) < 0) {
        UPDT_LOG(LOG_ERR, "Not found S2S tasks!!, quilerr=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return 0;
    }
    // Every task's job goes in one rewrite of the crontab, and crond rereads
    // it once.
    std::vector<QUILCRONTABCHANGE> removals;
    for (int i = 0; i < tasks->nItem; ++i) {
        // The job's command as the site-to-site service wrote it; it is only
        // looked for in the crontab, never run here.
        char *cmd = QLIBCStrGet("%s sync \"%s\"", "/usr/quil/bin/s2s_syncer", QLIBCSzListGet(tasks.get(), i));
        if (cmd == nullptr) {
            UPDT_LOG(LOG_ERR, "Out of memory!!, quilerr=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                     QLIBCErrGetLine());
            return -1;
        }
        removals.push_back({cmd, std::nullopt});
        QLIBCStrFree(cmd);
    }
    if (!removals.empty() && QUILCrontabUpdateMany(removals, 1) != 0) {
        UPDT_LOG(LOG_ERR, "QUILCrontabUpdateMany() failed!! %zu jobs, quilerr=[0x%04X %s:%d]", removals.size(),
                 QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
    }
    return 0;
}

// --- Obsolete crontab lines

// Removes every crontab line that holds one of the texts, in one crash-safe
// rewrite; nothing is written when no line holds any.
bool RemoveCrontabLines(const std::vector<std::string> &texts) {
    std::vector<QUILCRONTABCHANGE> removals;
    for (const std::string &text : texts) {
        removals.push_back({text, std::nullopt, true});
    }
    return QUILCrontabUpdateMany(removals, 0) == 0;
}

// --- Automatic update check

int ScheduleAutoUpdate() {
    const qlib::KeyRead run = qlib::settings::Get("runAutoupdateQFM");
    if (run.unreadable()) {
        UPDT_LOG(LOG_ERR, "Failed to get runAutoupdateQFM in quilinfo.conf.");
        return -1;
    }
    if (run.value() != "yes") {
        return 0;
    }
    // A new random time on every run, so that appliances spread their checks.
    static constexpr int kWeekdaySets[] = {0x12, 0x24, 0x48};
    std::random_device device;
    std::mt19937 random(device());
    QUILSCHEDULE job{};
    job.wdayMask = kWeekdaySets[random() % 3];
    job.hourFirst = job.hourLast = static_cast<int>(random() % 24);
    job.minute = static_cast<int>(random() % 60);
    std::snprintf(job.szCmd, sizeof job.szCmd, "%s -n -d %s %s", "/usr/bin/php", "safe_mode_exec_dir=''",
                  "/usr/quil/bin/autoupdate.php");
    if (QUILScheduleSet(&job, 0) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to set auto update schedule.");
        return -1;
    }
    return 0;
}

// --- Power schedule

constexpr const char *kPowerSchedule = "/etc/power_sched.conf";
constexpr const char *kPowerOnGroup = "Power On schedule";
constexpr const char *kPowerOffGroup = "Power Off schedule";
constexpr size_t kMaxEntries = 100;

struct PowerEntry {
    bool enabled;
    int weekdays;  // bit d: day d
    int hour;
    int minute;
};

int Packed(const PowerEntry &e) {
    return (e.enabled ? 1 << 24 : 0) | (e.weekdays & 0x7F) << 16 | (e.hour & 0x1F) << 8 | (e.minute & 0x3F);
}

struct PowerGroups {
    std::vector<std::string> on;
    std::vector<std::string> off;
};

// The entry lines of both groups as the file holds them (none when absent).
bool ReadPowerSchedule(PowerGroups &groups) {
    qlib::UniqueFile in(qlib::OpenRegularFile(platform::Resolve(kPowerSchedule), "r"));
    if (!in) {
        if (errno != ENOENT) {
            UPDT_LOG(LOG_ERR, "open [%s] failed: it %s", kPowerSchedule, qlib::OpenFailureText(errno).c_str());
            return false;
        }
        return true;
    }
    std::vector<std::string> *group = nullptr;
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        const std::string line = qlib::StrTrimmed(reader.view());
        if (line == std::string("[") + kPowerOnGroup + "]") {
            group = &groups.on;
        } else if (line == std::string("[") + kPowerOffGroup + "]") {
            group = &groups.off;
        } else if (group != nullptr && !line.empty() && group->size() < kMaxEntries) {
            group->push_back(line);
        }
    }
    return !reader.Failed();
}

// Writes both groups, crash-safe, beside the target.
bool WritePowerSchedule(const PowerGroups &groups) {
    qlib::FileRewrite rewrite;
    if (rewrite.Begin(platform::Resolve(kPowerSchedule), qlib::FileRewrite::Missing::kCreate) != 0) {
        return false;
    }
    std::fprintf(rewrite.out(), "[%s]\n", kPowerOnGroup);
    for (const std::string &entry : groups.on) {
        std::fprintf(rewrite.out(), "%s\n", entry.c_str());
    }
    std::fprintf(rewrite.out(), "[%s]\n", kPowerOffGroup);
    for (const std::string &entry : groups.off) {
        std::fprintf(rewrite.out(), "%s\n", entry.c_str());
    }
    return rewrite.Commit() == 0;
}

// The packed entries of one group.
std::vector<std::string> PackedGroup(const std::vector<PowerEntry> &entries) {
    std::vector<std::string> group;
    for (const PowerEntry &entry : entries) {
        group.push_back(std::to_string(Packed(entry)));
    }
    return group;
}

// Replaces the power-on group (when `powerOn` holds entries) and the
// power-off group (when `powerOff` does) in one rewrite of the file.
bool SetPowerGroups(const std::vector<PowerEntry> &powerOn, const std::vector<PowerEntry> &powerOff) {
    PowerGroups groups;
    if (!ReadPowerSchedule(groups)) {
        UPDT_LOG(LOG_ERR, "failed to read %s", kPowerSchedule);
        return false;
    }
    if (!powerOn.empty()) {
        groups.on = PackedGroup(powerOn);
    }
    if (!powerOff.empty()) {
        groups.off = PackedGroup(powerOff);
    }
    if (!WritePowerSchedule(groups)) {
        UPDT_LOG(LOG_ERR, "failed to write %s", kPowerSchedule);
        return false;
    }
    return true;
}

// An old power-on date, "hour:minute,d0,d1,d2,d3,d4,d5,d6" (a day flag per
// weekday from Sunday): false unless it is nine whole decimal numbers of an
// int each in that form.
bool ReadPowerDate(std::string_view date, int &hour, int &minute, int (&day)[7]) {
    int *const fields[] = {&hour, &minute, &day[0], &day[1], &day[2], &day[3], &day[4], &day[5], &day[6]};
    for (size_t i = 0; i < std::size(fields); ++i) {
        const char separator = i == 0 ? ':' : ',';
        const size_t end = i + 1 < std::size(fields) ? date.find(separator) : date.size();
        const std::optional<int> number =
            end == std::string_view::npos ? std::nullopt : qlib::ParseNumber<int>(date.substr(0, end));
        if (!number) {
            return false;
        }
        *fields[i] = *number;
        date.remove_prefix(std::min(end + 1, date.size()));
    }
    return true;
}

// The power-on entries of the two old slots in "/etc/quilinfo.conf".
std::vector<PowerEntry> OldPowerOnSlots() {
    std::vector<PowerEntry> entries;
    for (int slot = 1; slot <= 2; ++slot) {
        const std::string enableKey = "auto_poweron_enable" + std::to_string(slot);
        const std::string dateKey = "auto_poweron_date" + std::to_string(slot);
        const std::vector<qlib::KeyRead> slotKeys = qlib::settings::GetMany({enableKey, dateKey});
        const qlib::KeyRead &enable = slotKeys[0];
        const qlib::KeyRead &date = slotKeys[1];
        if (!enable.found() || !date.found()) {
            continue;
        }
        int hour = 0, minute = 0, day[7] = {};
        if (!ReadPowerDate(date.value(), hour, minute, day)) {
            continue;
        }
        PowerEntry entry{enable.value() == "yes", 0, hour < 0 || hour > 23 ? 0 : hour,
                         minute < 0 || minute > 59 ? 0 : minute};
        for (int d = 0; d < 7; ++d) {
            entry.weekdays |= day[d] != 0 ? 1 << d : 0;
        }
        entries.push_back(entry);
    }
    return entries;
}

int MovePowerSchedule() {
    // The model supports it (exactly "yes") and so does its clock.
    if (qlib::settings::GetDefault("support_auto_poweron").value() != "yes" || !platform::PowerOnAlarmSupported()) {
        return -1;
    }
    const std::vector<PowerEntry> powerOn = OldPowerOnSlots();
    QUILSCHEDULE job{};
    const int found = QUILScheduleGet("/sbin/poweroff", &job);
    std::vector<PowerEntry> powerOff;
    if (found == 1) {
        powerOff.push_back(PowerEntry{true, job.wdayMask, job.hourFirst, job.minute});
    }
    // Both groups in one rewrite of the file.
    bool ok = found >= 0;
    if (!powerOn.empty() || !powerOff.empty()) {
        ok = SetPowerGroups(powerOn, powerOff) && ok;
    }
    return ok ? 0 : -1;
}

}  // namespace

int UpdateDelS2SEntryFromCrontab() {
    const int result = RemoveS2SJobs();
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateDelS2SEntryFromCrontab", result);
    return result;
}

int UpdateCrondConf() {
    int result = 0;
    if (!RemoveCrontabLines({"vacuumdb", "/bin/rm -f /var/log/*.html"})) {
        UPDT_LOG(LOG_ERR, "Failed to remove vacuumdb and \"rm -f /var/log/*.html\" from crontab.");
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s", "UpdateCrondConf");
    return result;
}

int UpdateAutoUpdateSchedule() { return ScheduleAutoUpdate(); }

int UpdateSchedPowerConfig() {
    const int result = MovePowerSchedule();
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateSchedPowerConfig", result);
    return result;
}
