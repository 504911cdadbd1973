// Remote-access steps: FTP, telnet and SNMP.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qlib/base/line_rewrite.h"
#include "qlib/base/regular_file.h"
#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/share.h"
#include "updater/common/log.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

using network_steps::PutLine;

namespace {

constexpr const char *kInetdConf = "/etc/inetd.conf";

// The most ports a passive FTP range holds.
constexpr int kMaxPassivePorts = 128;

// The read-only community of the local host; a setting, with the community
// of earlier releases as its default.
constexpr const char *kLocalCommunityKey = "snmp_local_community";
constexpr const char *kDefaultLocalCommunity = "mbrx";

// The ports a passive FTP range may name.
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

enum class PortRead { kRead, kFailed, kInvalid };

// A port key read as a decimal number; an absent or empty key reads as 0.
// A value that is no port (not a whole decimal number within 1..65535) is
// logged and reported as invalid.
PortRead ReadPort(const char *key, int *port) {
    const qlib::KeyRead value = qlib::settings::Get(key);
    if (value.unreadable()) {
        return PortRead::kFailed;
    }
    *port = 0;
    if (value.value().empty()) {
        return PortRead::kRead;
    }
    const std::optional<int> number = qlib::ParseNumber<int>(value.value(), kLowestPort, kHighestPort);
    if (!number) {
        UPDT_LOG(LOG_ERR, "invalid FTP passive port %s=[%s]", key, value.value().c_str());
        return PortRead::kInvalid;
    }
    *port = *number;
    return PortRead::kRead;
}

// The text of a line after its leading blanks.
std::string_view AfterBlanks(std::string_view line) {
    const size_t start = line.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

bool IsCommunity(std::string_view text) {
    return !text.empty() && text.find_first_of(" \t\r\n\"'") == std::string_view::npos;
}

}  // namespace

int UpdateFTPPassivePortRange() {
    int low = 0;
    int high = 0;
    int result = 0;
    const PortRead lowRead = ReadPort("ftplowport", &low);
    const PortRead highRead = lowRead == PortRead::kRead ? ReadPort("ftphighport", &high) : PortRead::kRead;
    if (lowRead == PortRead::kFailed) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue(SZF_QUIL_INFO, SZK_FTP_LOW_PORT) fail");
        result = -1;
    } else if (highRead == PortRead::kFailed) {
        UPDT_LOG(LOG_ERR, "QLIBCFileGetKeyValue(SZF_QUIL_INFO, SZK_FTP_HIGH_PORT) fail");
        result = -1;
    } else if (lowRead == PortRead::kInvalid || highRead == PortRead::kInvalid) {
        // No range is made from a value that is no port: the keys stay as
        // they are for the administrator to mend.
        result = -1;
    } else if (high - low > kMaxPassivePorts - 1) {
        const std::string value = std::to_string(low + kMaxPassivePorts - 1);
        if (QLIBCINFOSetKeyValue("ftphighport", value.c_str()) != 0) {
            UPDT_LOG(LOG_ERR, "QLIBCINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail", value.c_str());
            result = -1;
        }
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateFTPPassivePortRange", result);
    return result;
}

// The share module rewrites smb.conf through a synced temporary file beside it.
int UpdateConvertFTPWriteOnly() {
    const int result = quil::share::ConvertFtpWriteOnly();
    if (result != 0) {
        UPDT_LOG(LOG_ERR, "Failed to open %s (%s)", QUIL_SMB_CONF, std::strerror(errno));
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateConvertFTPWriteOnly", result);
    return result;
}

// "runtelnet" is written and the old "telnet" key goes in one rewrite.
int UpdateAddRunTelnetInQuilinfo() {
    bool telnetOn = false;
    // The commented-out telnet line goes; an active one says telnet was on.
    const auto convert = [&telnetOn](std::string_view line, qlib::LineFileRewrite &out) {
        const std::string_view text = AfterBlanks(line);
        if (text.starts_with("#telnet\t")) {
            return true;
        }
        if (text.size() > 6 && text.starts_with("telnet") && (text[6] == ' ' || text[6] == '\t')) {
            telnetOn = true;
        }
        out.Write(line);
        return false;
    };
    const int rewritten = qlib::RewriteLines(platform::Resolve(kInetdConf), convert);
    if (rewritten != 0) {
        UPDT_LOG(LOG_ERR, "failed to rename %s", kInetdConf);
    }
    if (qlib::settings::Batch().Set("runtelnet", telnetOn ? "yes" : "no").Remove("telnet").Apply() < 0) {
        UPDT_LOG(LOG_ERR, "Failed to update \"%s\" in /etc/quilinfo.conf.", "runtelnet");
        UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateAddRunTelnetInQuilinfo", 1);
        return -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateAddRunTelnetInQuilinfo", rewritten == 0 ? 0 : 1);
    return rewritten == 0 ? 0 : -1;
}

// The IPv6 community line is a line of its own, added once.
int UpdateSNMPConfigforIPv6() {
    std::string rest;
    bool found = false;
    const qlib::UniqueFile in = qlib::OpenLineFile(platform::Resolve(kSnmpdConf), "r");
    if (!in) {
        if (errno != ENOENT) {
            UPDT_LOG(LOG_ERR, "%s %s", kSnmpdConf, qlib::OpenFailureText(errno).c_str());
        }
        QLIBCErrSetCode(QLIB_ERR_OPEN);
        UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateSNMPConfigforIPv6", -1);
        return -1;
    }
    qlib::LineReader reader(in.get());
    while (!found && reader.Next()) {
        const std::string_view line = qlib::WithoutNewline(reader.view());
        const size_t space = line.find(' ');
        if (space != std::string_view::npos && line.substr(0, space) == "rocommunity") {
            rest = line.substr(space + 1);
            found = true;
        }
    }
    int result = 0;
    if (found && PutLine(kSnmpdConf, "rocommunity6 " + rest, false) != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", "UpdateSNMPConfigforIPv6", result);
    return result;
}

// With SNMP off the file holds just the local line; with SNMP on the line is
// added once.
int UpdateSNMPLocalCommunity() {
    std::string community = kDefaultLocalCommunity;
    if (const qlib::KeyRead stored = qlib::settings::Get(kLocalCommunityKey); IsCommunity(stored.value())) {
        community = stored.value();
    }
    const bool snmpOn = qlib::settings::IsYes("runsnmpd");
    if (PutLine(kSnmpdConf, "rocommunity " + community + " localhost", !snmpOn) != 0) {
        UPDT_LOG(LOG_ERR, "fail to open [%s]! errno=%d/%m", kSnmpdConf, errno);
        return -1;
    }
    return 0;
}
