// Writes the time-server settings and the time daemon's configuration, then
// restarts the daemon.
#include <cctype>
#include <cstdio>
#include <string>

#include "platform/log.h"
#include "qlib/base/raise.h"
#include "qlib/proc.h"
#include "qlib/settings.h"
#include "quil/time.h"

namespace {

constexpr int kLockFailed = -4;
constexpr int kPreferRemoveFailed = -3;

constexpr const char *kAccessLines[] = {
    "restrict default noquery notrust nomodify",
    "restrict -6 default noquery notrust nomodify",
    "restrict 127.0.0.1",
    "restrict -6 ::1",
};

// A server name goes into configuration lines: host-name characters only.
bool IsServerName(const char *name) {
    for (const char *p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') {
            return false;
        }
    }
    return true;
}

class NtpWrite {
public:
    explicit NtpWrite(const QUILNTP &ntp) : ntp_(ntp) {}

    // Writes the daemon's configuration, then the settings in one batch.
    int Run() {
        if (ntp_.client) {
            if (QUILTimeUpdateConf("prefer", ("server " + std::string(ntp_.server) + " prefer").c_str()) != 0) {
                return -1;
            }
        } else if (QUILTimeUpdateConf("prefer", nullptr) != 0) {
            return kPreferRemoveFailed;
        }
        settings_.Set("run_ntp_client", ntp_.client ? "yes" : "no");
        if (!RemoveAccessLines() || !SetServerSwitch()) {
            return -1;
        }
        settings_.Set("ntpdate_server", ntp_.server).Set("ntpdate_server_backup", ntp_.serverBackup);
        if (settings_.Apply() < 0) {
            return QLIBCErrGet() == QLIB_ERR_LOCK ? kLockFailed : -1;
        }
        return 1;
    }

private:
    bool RemoveAccessLines() {
        for (const char *line : kAccessLines) {
            if (QUILTimeUpdateConf(line, nullptr) != 0) {
                return false;
            }
        }
        return QUILTimeUpdateConf("restrict", nullptr) == 0;
    }

    // A serving daemon runs without access restrictions; otherwise the
    // access lines come back, with the server's own line for the client.
    bool SetServerSwitch() {
        settings_.Set("run_ntp_server", ntp_.ntpServer ? "yes" : "no");
        if (ntp_.ntpServer) {
            return true;
        }
        for (const char *line : kAccessLines) {
            if (QUILTimeUpdateConf(line, line) != 0) {
                return false;
            }
        }
        if (!ntp_.client) {
            return true;
        }
        const std::string line = "restrict " + std::string(ntp_.server);
        return QUILTimeUpdateConf(line.c_str(), line.c_str()) == 0;
    }

    const QUILNTP &ntp_;
    qlib::settings::Batch settings_;
};

}  // namespace

// NULL stands for client and server off and no server names.
int QUILNtpSetEx(const QUILNTP *pNtp) {
    const QUILNTP none{};
    const QUILNTP &ntp = pNtp != nullptr ? *pNtp : none;
    if (QLIB_BAD_ARG(IsServerName(ntp.server) && IsServerName(ntp.serverBackup), 0) ||
        QLIB_BAD_ARG(!ntp.client || ntp.server[0] != '\0', ntp.client)) {
        return -1;
    }
    const int result = NtpWrite(ntp).Run();
    if (result == 1 && QLIBCExec(QUIL_NTP_SCRIPT, "restart", nullptr, nullptr, nullptr) != 0) {
        platform::Log(LOG_ERR, "%s:%d %s restart failed", QLIB_MODULE, __LINE__, QUIL_NTP_SCRIPT);
    }
    return result;
}
