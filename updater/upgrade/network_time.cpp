// Time zone and time-service steps.
#include <cstring>
#include <memory>
#include <string>

#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "quil/time.h"
#include "updater/common/log.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

using network_steps::ErrorText;

namespace {

// The public time service of a desktop operating system's vendor, the
// default time server of old releases, and the public NTP pool that
// replaces it.
constexpr const char *kOldDefaultTimeServer = "time.windows.com";
constexpr const char *kNewDefaultTimeServer = "pool.ntp.org";

constexpr const char *kOldEkaterinburgName = "Ekaterinberg";
constexpr const char *kEkaterinburgName = "Ekaterinburg";

// Adds to the batch the move of an old switch key's value to its new key:
// the batch writes the new key and drops the old one in one rewrite. Returns
// 0 or -1; an absent old key (moved before, or never stored) or settings file
// leaves nothing to move and is no failure, a settings file that cannot be
// read is one.
struct KeyMove {
    const char *oldKey;
    const char *newKey;
    const char *moveFailed;  // format with the error text
    const char *readFailed;  // format with the error text
};

int AddSwitchMove(const KeyMove &move, qlib::settings::Batch *batch) {
    const qlib::KeyRead value = qlib::settings::Get(move.oldKey);
    if (value.unreadable() && QLIBCFileExist(QLIB_INFO_FILE) == 1) {
        UPDT_LOG(LOG_ERR, "%s%s", move.readFailed, ErrorText().c_str());
        return -1;
    }
    if (!value.found()) {
        UPDT_LOG(LOG_ERR, "no %s in %s, nothing to move to %s", move.oldKey, QLIB_INFO_FILE, move.newKey);
        return 0;
    }
    batch->Set(move.newKey, value.value()).Remove(move.oldKey);
    return 0;
}

int ApplySettings(qlib::settings::Batch *batch, const char *failed) {
    if (batch->Apply() < 0) {
        UPDT_LOG(LOG_ERR, "%s%s", failed, ErrorText().c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// An appliance that has no zone stored (one made by hand) has nothing to
// re-apply: that is no failure, so that the boot-time upgrade does not report
// one at every start.
int UpdateTimezone() {
    if (!qlib::settings::Get("timezone").found()) {
        platform::Log(LOG_WARNING, "update zoneinfo: no time zone stored");
        return 0;
    }
    char buffer[256] = {};
    int needed = 0;
    std::unique_ptr<char[]> grown;
    char *zone = buffer;
    int result = QUILZoneGet(buffer, sizeof buffer, &needed);
    if (result != 0 && QLIBCErrGet() == QLIB_ERR_BUFFER_TOO_SMALL && needed > 0) {
        grown = std::make_unique<char[]>(static_cast<size_t>(needed));
        zone = grown.get();
        result = QUILZoneGet(zone, needed, &needed);
    }
    if (result != 0) {
        UPDT_LOG(LOG_ERR, "get timezone failed");
        return -1;
    }
    platform::Log(LOG_WARNING, "update zoneinfo: %s", zone);
    if (QUILZoneSet(zone) < 0) {
        UPDT_LOG(LOG_ERR, "set timezone failed");
        return -1;
    }
    return 0;
}

// An upgrade from a release whose client switch had another name reads it as
// off here (the switch gets its present name only in later steps), so the
// old default server stays until a user stores the time settings again.
int UpdateNTPServer() {
    QUILNTP ntp{};
    int result = 0;
    if (QUILNtpGet(&ntp) < 0) {
        UPDT_LOG(LOG_ERR, "QUILNtpGet() failed!!, quilerr=%s", ErrorText().c_str());
        return -1;
    }
    if (!ntp.client) {
        UPDT_LOG(LOG_ERR, "NTP doesn't run");
    } else if (std::strcmp(ntp.server, kOldDefaultTimeServer) == 0) {
        std::snprintf(ntp.server, sizeof ntp.server, "%s", kNewDefaultTimeServer);
        if (QUILNtpSetEx(&ntp) != 1) {
            UPDT_LOG(LOG_ERR, "QUILNtpSetEx() failed!!, quilerr=%s", ErrorText().c_str());
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateNTPServer", result);
    return result;
}

// The zone files and the renamed key go together: the zone file of the old
// name is not part of this release, so the zone installed at the start of
// this run could not be the stored one.
int UpdateTimezoneEkaterinburg() {
    const qlib::KeyRead zone = qlib::settings::Get("timezone");
    if (zone.unreadable()) {
        return -1;
    }
    if (zone.value() != kOldEkaterinburgName) {
        return 0;
    }
    // Installing the zone stores its name; a zone that cannot be installed
    // still gets its new name, for the next run to install.
    if (QUILZoneSet(kEkaterinburgName) == 1) {
        return 1;
    }
    qlib::settings::Set("timezone", kEkaterinburgName);
    return -1;
}

int UpdateNtpToNtpd() {
    constexpr KeyMove kMove{
        "run_ntpdate",
        "run_ntpd",
        "Failed to move run_ntpdate to run_ntpd in /etc/quilinfo.conf.",
        "Failed to get run_ntpdate in /etc/quilinfo.conf.",
    };
    qlib::settings::Batch batch;
    int result = AddSwitchMove(kMove, &batch);
    if (result == 0) {
        result = ApplySettings(&batch, kMove.moveFailed);
    }
    UPDT_LOG(LOG_ERR, "updater: %s, err=%d", "UpdateNtpToNtpd", result);
    return result;
}

// The client switch moves and the server switch is written in one rewrite.
int UpdateNtpdToNtpClient() {
    constexpr KeyMove kMove{
        "run_ntpd",
        "run_ntp_client",
        "Failed to move run_ntpd to run_ntp_client in /etc/quilinfo.conf. ",
        "Failed to get run_ntpd in /etc/quilinfo.conf. ",
    };
    qlib::settings::Batch batch;
    int result = AddSwitchMove(kMove, &batch);
    batch.Set("run_ntp_server", "no");
    if (ApplySettings(&batch, "Failed to add run_ntp_server in /etc/quilinfo.conf. ") != 0) {
        result = -1;
    }
    return result;
}
