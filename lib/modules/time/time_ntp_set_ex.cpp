// Writes the time-server settings and the time daemon's configuration, then
// restarts the daemon.
#include <cctype>
#include <cstdio>
#include <string>

#include "qlib/base/raise.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/file.h"
#include "qlib/proc.h"
#include "quil/time.h"
#include "time/time_internal.h"

namespace {

using namespace quil::time;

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

bool SetKey(const char *key, const char *value) {
    return QLIBCFileSetKeyValue(platform::Resolve(QLIB_INFO_FILE).c_str(), key, value, "%s=\"%s\"\n") == 1;
}

class NtpWrite {
public:
    explicit NtpWrite(const QUILNTP &ntp) : ntp_(ntp) {}

    int Run() {
        if (ntp_.client) {
            if (QUILTimeUpdateConf("prefer", ("server " + std::string(ntp_.server) + " prefer").c_str()) != 0) {
                return -1;
            }
        } else if (QUILTimeUpdateConf("prefer", nullptr) != 0) {
            return kPreferRemoveFailed;
        }
        if (!SetKey("run_ntp_client", ntp_.client ? "yes" : "no") || !RemoveAccessLines() ||
            !SetServerSwitch() || !SetKey("ntpdate_server", ntp_.server) ||
            !SetKey("ntpdate_server_backup", ntp_.serverBackup)) {
            return -1;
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
        if (ntp_.ntpServer) {
            return SetKey("run_ntp_server", "yes");
        }
        if (!SetKey("run_ntp_server", "no")) {
            return false;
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
    if (QLIBCFileLock(kSettingsExclusive, kSettingsLockSeconds) != 0) {
        return kLockFailed;
    }
    const int result = NtpWrite(ntp).Run();
    if (QLIBCFileUnlock(QLIB_LOCK_QUILINFO) != 0 && result == 1) {
        return -1;
    }
    if (result == 1 && QLIBCExec(QUIL_NTP_SCRIPT, "restart", nullptr, nullptr, nullptr) != 0) {
        platform::Log(LOG_ERR, "%s:%d %s restart failed", QLIB_MODULE, __LINE__, QUIL_NTP_SCRIPT);
    }
    return result;
}
