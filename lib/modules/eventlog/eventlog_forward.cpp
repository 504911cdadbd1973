// Forwards an event to the remote system-log server: one UDP datagram in the
// BSD system-log format, "<PRI>TAG: text", facility user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "eventlog/eventlog_internal.h"
#include "platform/log.h"
#include "qlib/base/raii.h"
#include "qlib/base/raise.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/eventlog.h"

namespace quil::eventlog {

namespace {

// The filled event text, NUL included, must fit this many bytes, or forwarding fails.
constexpr int kTextMax = 1024;
constexpr int kValueMax = 64;
constexpr int kDefaultPort = 514;
// With priority = facility * 8 + severity, an error event under this facility is sent as <11>.
constexpr int kFacilityUser = 1;
constexpr char kTag[] = "quillog";

// Error and warning map to their syslog severities; every other level is sent as informational.
int SeverityOf(int level) {
    switch (level) {
    case QUIL_LOG_LEVEL_ERROR:
        return LOG_ERR;
    case QUIL_LOG_LEVEL_WARN:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

// A key's value from the syslog settings file, or empty unless the read returns more than 1.
std::string Setting(const char *key) {
    char value[kValueMax] = {};
    return QLIBCFileGetKeyValue(kSyslogConf, key, value, sizeof value, 0) > 1 ? std::string(value) : std::string();
}

// The server's numeric address; no name is looked up.
bool ServerAddress(sockaddr_storage *address, socklen_t *length) {
    const std::string host = Setting("server_addr");
    const std::string portText = Setting("server_port");
    // A missing port means 514; a given port must parse within 1 to 65535, else nothing is sent.
    const std::optional<int> port =
        portText.empty() ? std::optional<int>(kDefaultPort) : qlib::ParseNumber<int>(portText, 1, 65535);
    if (host.empty() || !port) {
        return false;
    }
    std::memset(address, 0, sizeof *address);
    auto *v4 = reinterpret_cast<sockaddr_in *>(address);
    // IPv4 is tried first, then IPv6, both filling the same zeroed storage; length tells sendto
    // which of the two it holds.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(*port));
        *length = sizeof *v4;
        return true;
    }
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(address);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(*port));
        *length = sizeof *v6;
        return true;
    }
    return false;
}

bool Send(const std::string &message) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ServerAddress(&address, &length)) {
        return false;
    }
    // The socket family follows the parsed address, and the send counts only when the whole
    // datagram goes out in one call.
    const qlib::UniqueFd fd(socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return fd && sendto(fd.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr *>(&address),
                        length) == static_cast<ssize_t>(message.size());
}

}  // namespace

int ForwardEvent(int level, int eventCode, const char *const texts[4]) {
    // Forwarding is off unless server_enable is exactly yes, and off counts as success.
    if (Setting("server_enable") != "yes") {
        return 0;
    }
    char text[kTextMax];
    // Remote messages always use the enu texts, whatever language the caller works in.
    if (QUILLogEventText(eventCode, "enu", texts[0], texts[1], texts[2], texts[3], text, sizeof text) < 0) {
        platform::Log(LOG_ERR, "%s:%d Fail to convert event key.", QLIB_MODULE, __LINE__);
        return -1;
    }
    // For example, a warning with text T becomes "<12>quillog: T".
    const std::string message =
        "<" + std::to_string(kFacilityUser * 8 + SeverityOf(level)) + ">" + kTag + ": " + text;
    if (!Send(message)) {
        platform::Log(LOG_ERR, "%s:%d Fail to send syslog to remote server.", QLIB_MODULE, __LINE__);
        QLIB_RAISE(QLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}

}  // namespace quil::eventlog
