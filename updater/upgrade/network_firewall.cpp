// Firewall steps: rule files that follow interface renames, and the extra
// ports of two applications turned into firewall service records.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdio.h>

#include "qlib/base/line_edits.h"
#include "qlib/base/whole_file.h"
#include "platform/path.h"
#include "qlib/base/held_files.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/file.h"
#include "qlib/str.h"
#include "quil/firewall.h"
#include "quil/network.h"
#include "quil/servconf.h"
#include "updater/common/log.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/network_settings.h"

using network_steps::ErrorText;

namespace {

constexpr const char *kRecordFile = "/tmp/quil_apachesys.sc";
constexpr const char *kRecordName = "quil_apachesys.sc";

struct ServiceRecord {
    const char *section;
    const char *switchKey;
    const char *portKey;
    const char *defaultPort;
    const char *title;
    const char *titleKey;
    const char *desc;
    const char *descKey;
    const char *oldName;
    bool surveillance;
};

constexpr ServiceRecord kServices[] = {
    {"QUIL.QVX.App.FileDeck3.Instance_http", "customizedfiledeck", "cfs_httpport", "7000", "File Deck (Extra)",
     "firewall:firewall_service_opt_file_extra", "Extra HTTP port", "firewall:firewall_service_desc_file_extra",
     "file_deck_extra", false},
    {"QUIL.QVX.App.FileDeck3.Instance_https", "cfs_httpsenable", "cfs_httpsport", "7001", "File Deck (Extra)",
     "firewall:firewall_service_opt_file_extra", "Additional HTTPS port",
     "firewall:firewall_service_desc_file_https_extra", "file_deck_https_extra", false},
    {"QUIL.QVX.WatchDeck_http", "css_enable", "SurveillancePort", "9900", "Watch Deck",
     "firewall:firewall_service_opt_surveillance_extra", "HTTP (Additional port)",
     "firewall:firewall_service_desc_surveillance_extra", "watch_deck_extra", true},
    {"QUIL.QVX.WatchDeck_https", "css_httpsenable", "secure_SurveillancePort", "9901", "Watch Deck",
     "firewall:firewall_service_opt_surveillance_extra", "HTTPS (Additional port)",
     "firewall:firewall_service_desc_surveillance_https_extra", "watch_deck_https_extra", true},
};

// Renames a rule file unless a file of the new name is already there, which
// would be lost. 0 or -1 with errno set.
int RenameKeeping(const char *from, const char *to) {
    return renameat2(AT_FDCWD, platform::Resolve(from).c_str(), AT_FDCWD, platform::Resolve(to).c_str(),
                     RENAME_NOREPLACE);
}

// Renames `from` to `to` when it exists; logs `failure` (with errno) and
// gives -1 when that fails.
int RenameRuleFile(const char *from, const char *to, const char *failure) {
    if (!QLIBCFileExist(from)) {
        return 0;
    }
    if (RenameKeeping(from, to) != 0) {
        UPDT_LOG(LOG_ERR, "%s errno=%d/%m", failure, errno);
        return -1;
    }
    return 0;
}

// The rule files: every regular file under the firewall directory, as
// appliance paths. False when the directory is there but could not be
// walked to its end (the files found until then are listed).
bool RuleFiles(std::vector<std::string> *files) {
    std::error_code ec;
    const std::string dir = platform::Resolve(QUIL_FIREWALL_DIR);
    if (!std::filesystem::is_directory(dir, ec)) {
        return true;
    }
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files->push_back(QUIL_FIREWALL_DIR + it->path().string().substr(dir.size()));
        }
    }
    return !ec;
}

// Replaces old service names in the rule files, the names in order, each
// file in one rewrite. 0 or -1.
int ReplaceServiceNames(const std::vector<std::string> &ruleFiles, const std::vector<qlib::TextReplacement> &names) {
    int result = 0;
    for (const std::string &file : ruleFiles) {
        if (qlib::ReplaceInLineFile(platform::Resolve(file), names) < 0) {
            result = -1;
        }
    }
    return result;
}

bool IsPort(const std::string &text) {
    return text.find_first_not_of("0123456789") == std::string::npos &&
           qlib::ParseNumber<int>(text, 1, 65535).has_value();
}

// One service of the record file: on, and the port it listens on.
struct ServiceState {
    bool on = false;
    std::string port;
};

// A service whose keys are still there is converted from them (an absent
// switch counts as on, an absent port as the default one). A service whose
// keys went in an earlier run keeps what the installed record says; only
// without an installed record does it get the defaults.
ServiceState StateOf(const ServiceRecord &service, bool converted) {
    const bool hasSwitch = !qlib::settings::Get(service.switchKey).absent();
    const std::optional<std::string> port = qlib::settings::Get(service.portKey).optional();
    ServiceState state;
    if (converted && !hasSwitch && !port) {
        const std::string record = std::string(QUIL_SERVICE_RECORD_DIR) + "/" + kRecordName;
        const qlib::KeyRead installed = qlib::ReadSectionValue(record, service.section, "dst.ports");
        state.on = installed.found();
        state.port = installed.value();
        if (state.port.ends_with("/tcp")) {
            state.port.resize(state.port.size() - 4);
        }
        return state;
    }
    state.on = qlib::settings::IsYes(service.switchKey, true);
    state.port = port.value_or(service.defaultPort);
    if (!IsPort(state.port)) {
        UPDT_LOG(LOG_ERR, "bad port [%s] in %s, %s taken", state.port.c_str(), service.portKey, service.defaultPort);
        state.port = service.defaultPort;
    }
    return state;
}

std::string Section(const ServiceRecord &s, const std::string &port) {
    return std::string("[") + s.section + "]\ntitle=\"" + s.title + "\"\ntitle_key=\"" + s.titleKey +
           "\"\ndesc=\"" + s.desc + "\"\ndesc_key=\"" + s.descKey + "\"\nport_forward=\"yes\"\ndst.ports=\"" + port +
           "/tcp\"\n";
}


int WriteRecordFile(const std::string &content) {
    if (qlib::ReplaceWholeFile(platform::Resolve(kRecordFile), content) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to open %s (%s)", kRecordFile, std::strerror(errno));
        return -1;
    }
    return 0;
}

}  // namespace

// A rule file is never renamed over an existing one.
int UpdateFirewallConf() {
    int result = 0;
    if (RenameRuleFile("/etc/firewall/pppoe.conf", "/etc/firewall/ppp0.conf",
                       "rename /etc/firewall/pppoe.conf file failed!") != 0) {
        result = -1;
    }
    if (QUILNetIsBonding() && RenameRuleFile("/etc/firewall/eth0.conf", "/etc/firewall/bond0.conf",
                                             "rename /etc/firewall/eth0.conf file failed!") != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", "UpdateFirewallConf", result);
    return result;
}

int UpdateRenamePPPoEFirewallConf() {
    return RenameRuleFile("/etc/firewall/ppp0.conf", "/etc/firewall/pppoe.conf",
                          "rename /etc/firewall/ppp0.conf file failed!");
}

// The settings keys go only once the record is installed, so that a failed
// install loses no port; a later run keeps the installed ports.
//
// The old names of the services that stay (the file manager's always, a
// surveillance service's when it is on) are replaced in the rules in one
// rewrite of each rule file; a surveillance service that is off leaves the
// rules after that.
int UpdateFirewallServiceRecords() {
    std::vector<qlib::TextReplacement> renamed = {
        {"file_deck_extra", "QUIL.QVX.App.FileDeck3.Instance_http"},
        {"file_deck_https_extra", "QUIL.QVX.App.FileDeck3.Instance_https"}};
    std::vector<const char *> removed;
    const bool converted =
        QLIBCFileExist((std::string(QUIL_SERVICE_RECORD_DIR) + "/" + kRecordName).c_str()) == 1;
    std::string content;
    for (const ServiceRecord &service : kServices) {
        const ServiceState state = StateOf(service, converted);
        if (state.on) {
            content += Section(service, state.port);
        }
        if (service.surveillance && state.on) {
            renamed.push_back({service.oldName, service.section});
        } else if (service.surveillance) {
            removed.push_back(service.oldName);
        }
    }
    {
        // The renames and the removals rewrite each rule file once.
        std::vector<std::string> ruleFiles;
        const bool walked = RuleFiles(&ruleFiles);
        qlib::HeldFiles rules(ruleFiles);
        if (!renamed.empty() && (ReplaceServiceNames(ruleFiles, renamed) != 0 || !walked)) {
            for (const qlib::TextReplacement &name : renamed) {
                UPDT_LOG(LOG_ERR, "Fail to replace %s", name.from.c_str());
            }
        }
        for (const char *oldName : removed) {
            if (QUILFirewallServiceRemove(oldName) < 0) {
                UPDT_LOG(LOG_ERR, "Remove service record in firewall rule fail!%s", ErrorText().c_str());
            }
        }
        if (rules.Close() != 0) {
            UPDT_LOG(LOG_ERR, "Failed to write the firewall rules in %s", QUIL_FIREWALL_DIR);
        }
    }
    if (WriteRecordFile(content) != 0) {
        return -1;
    }
    if (QUILServConfInstall(kRecordFile, QUIL_SERVCONF_OVERWRITE) != 0) {
        UPDT_LOG(LOG_ERR, "install configue file fail! (%s)\n", kRecordName);
        return -1;
    }
    // All at once: with some switches gone and their ports left, a later run
    // would read an absent switch as on.
    qlib::settings::Batch keys;
    for (const ServiceRecord &service : kServices) {
        keys.Remove(service.switchKey).Remove(service.portKey);
    }
    keys.Apply();
    return 0;
}
