// Migration checks: the hardware limits come from the new model's defaults,
// settings the new model cannot serve are dropped, and event logs whose
// layout depends on the old processor are discarded.
#include "updater/upgrade/migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/command.h"
#include "platform/path.h"
#include "qlib/base/raii.h"
#include "qlib/base/regular_file.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/domain.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"

namespace {

// Defaults of the new model's settings; the domain and wireless checks below read their support
// flags from here.
constexpr const char *kDefaultsFile = "/etc.defaults/quilinfo.conf";
// Directory of the old system kept for the upgrade; its ".system_info" files and its settings
// describe the platform being left.
constexpr const char *kOldSystemDir = "/.old_patch_info";
constexpr const char *kOldInfoFile = "/.old_patch_info/quilinfo.conf";
constexpr const char *kLogConfFile = "/etc/quillog.conf";
// Its first output line starts with the running database's maximum alignment.
constexpr const char *kAlignmentCommand = "/usr/quil/pgsql/bin/pg_controldata";

// stat follows symbolic links, so a link to a regular file counts; a missing path or any other
// kind of file gives false.
bool IsRegularFile(const char *szPath) {
    struct stat st {};
    return stat(platform::Resolve(szPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Plain prefix match in list order; an empty list gives false.
bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The first line of a file under a system directory, newline cut. Logs the
// failure with `what` ("endian", "alignment") as the Part of the system that
// the model name decides instead.
bool ReadSystemInfoLine(const char *szDir, const char *szName, const char *szWhat, std::string &line) {
    // For example "/.old_patch_info" and "endian" give "/.old_patch_info/.system_info/endian",
    // then resolved through platform::Resolve.
    const std::string path = std::string(szDir) + "/.system_info/" + szName;
    const qlib::UniqueFile file(qlib::OpenRegularFile(platform::Resolve(path), "r"));
    if (!file) {
        if (errno == ENOENT) {
            UPDT_LOG(LOG_ERR, "[%s] doesn't exist, check model name for %s", path.c_str(), szWhat);
        } else {
            UPDT_LOG(LOG_ERR, "failed to open [%s]: it %s", path.c_str(), qlib::OpenFailureText(errno).c_str());
        }
        return false;
    }
    // A first line longer than 63 characters is read only up to that length; the rest is ignored.
    std::array<char, 64> buffer{};
    if (std::fgets(buffer.data(), buffer.size(), file.get()) == nullptr) {
        // At the end of an empty file no errno is set: that is said instead.
        if (std::ferror(file.get()) != 0) {
            UPDT_LOG(LOG_ERR, "failed to fgets contents from [%s], errno=%m", path.c_str());
        } else {
            UPDT_LOG(LOG_ERR, "failed to fgets contents from [%s]: it is empty", path.c_str());
        }
        return false;
    }
    // Cuts at the first newline; a line without one is kept whole.
    line.assign(buffer.data(), std::strcspn(buffer.data(), "\n"));
    return true;
}

// Any platform not starting with "ppc" or "powerpc" counts as little-endian, an unknown one too;
// only a null name gives -1.
int EndianOfPlatform(const char *szPlatform) {
    if (szPlatform == nullptr) {
        return -1;
    }
    return StartsWithAny(szPlatform, {"ppc", "powerpc"}) ? kBigEndian : kLittleEndian;
}

// 8 for the listed processor prefixes, 4 for every other platform; -1 only for a null name.
int AlignmentOfPlatform(const char *szPlatform) {
    if (szPlatform == nullptr) {
        return -1;
    }
    return StartsWithAny(szPlatform, {"ppc", "powerpc", "88f6281", "88f6282", "88f6180"}) ? 8 : 4;
}

// The running system's alignment, asked of the database tool rather than taken from a table; -1
// when the command yields no line or the line does not start with a number.
int RunningSystemAlignment() {
    constexpr size_t kLineBuffer = 64;
    const platform::Command command{kAlignmentCommand, {"--dump-alignment"}};
    std::string line;
    const platform::ChildReadsNothingHeld readsTheDatabaseOnly;
    if (!UPDTCommandFirstLine(command, kLineBuffer, &line)) {
        UPDT_LOG(LOG_ERR, "failed to read the output of [%s], errno=%m", platform::CommandLine(command).c_str());
        return -1;
    }
    return qlib::ParseLeadingNumber<int>(line).value_or(-1);
}

// One log kind: its number, its key in kLogConfFile and the path used when that key is absent or
// too long.
struct LogKind {
    int kind;
    const char *key;
    const char *defaultPath;
};

// Kind 4 has no entry, so UPDTGetLogPath returns -1 for it.
constexpr LogKind kLogKinds[] = {
    {1, "syslogfile", "/var/log/quilsys.log"},     {2, "manlogfile", "/var/log/quilman1.log"},
    {3, "connlogfile", "/var/log/quilconn.log"},   {5, "bkplogfile", "/var/log/quilbackup.log"},
    {6, "copylogfile", "/var/log/quilcopy.log"},   {7, "netbkplogfile", "/var/log/quilnetbkp.log"},
    {8, "surlogfile", "/var/log/quilsur.log"},
};

// The order in which the old logs are discarded.
constexpr int kDiscardOrder[] = {1, 2, 3, 5, 6, 8, 7};

void DiscardOldLogs() {
    for (int kind : kDiscardOrder) {
        // 64 bytes: a configured path of 64 characters or more is replaced by the default.
        char path[64] = {};
        if (UPDTGetLogPath(kind, path, sizeof path) < 0) {
            UPDT_LOG(LOG_ERR, "failed to found file path for [%d] ", kind);
            continue;
        }
        // The unlink result is not checked; the next line is logged either way.
        unlink(platform::Resolve(path).c_str());
        UPDT_LOG(LOG_ERR, "unlink [%s]", path);
    }
}

// After leaving a domain: the domain users' home directories are off, and no
// domain is joined, both in one rewrite; a failure does not undo the leave.
// While "domainjoined" still says "yes" a later run sees that the record is
// unfinished.
void RecordNoDomain() {
    if (qlib::settings::Batch().Set("enableduserhome", "no").Set("domainjoined", "no").Apply() < 0) {
        UPDT_LOG(LOG_ERR, "set domain config fail, errno=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
    }
}

}  // namespace

// The platform is the text between the first and second underscore of "unique": "M_88f6281_A"
// gives "88f6281". Fewer than two underscores gives -1; a longer platform is cut to cbPlatform - 1
// characters.
int UPDTGetPlatform(const char *szInfoFile, char *szPlatform, int cbPlatform) {
    const qlib::KeyRead unique = qlib::ReadKeyValue(szInfoFile, "unique");
    if (!unique.found()) {
        UPDT_LOG(LOG_ERR, "failed to get unique from %s errno=[0x%04X %s:%d]", szInfoFile, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    const std::string &value = unique.value();
    const size_t first = value.find('_');
    const size_t second = first == std::string::npos ? first : value.find('_', first + 1);
    if (second == std::string::npos) {
        UPDT_LOG(LOG_ERR, "failed to parse platform from unique: [%s]", value.c_str());
        return -1;
    }
    std::snprintf(szPlatform, cbPlatform, "%s", value.substr(first + 1, second - first - 1).c_str());
    return 0;
}

// With no directory, a null platform stands for the running system and gives little-endian;
// otherwise the old system's endian file decides, and the platform name is the fallback.
int UPDTGetEndian(const char *szDir, const char *szPlatform) {
    if (szDir == nullptr) {
        return szPlatform == nullptr ? kLittleEndian : EndianOfPlatform(szPlatform);
    }
    std::string word;
    if (!ReadSystemInfoLine(szDir, "endian", "endian", word)) {
        return EndianOfPlatform(szPlatform);
    }
    // Only the exact words "big" and "little" are taken; any other word, in another case too,
    // falls back on the platform name.
    if (word == "big") {
        return kBigEndian;
    }
    if (word == "little") {
        return kLittleEndian;
    }
    UPDT_LOG(LOG_ERR, "unknown endian word [%s]", word.c_str());
    return EndianOfPlatform(szPlatform);
}

// No directory and no platform asks the running database; no directory with a platform uses the
// table; a directory reads its "pgsql_alignment" file, the table being the fallback.
int UPDTGetMaxAlignment(const char *szDir, const char *szPlatform) {
    if (szDir == nullptr) {
        return szPlatform == nullptr ? RunningSystemAlignment() : AlignmentOfPlatform(szPlatform);
    }
    std::string line;
    if (!ReadSystemInfoLine(szDir, "pgsql_alignment", "alignment", line)) {
        return AlignmentOfPlatform(szPlatform);
    }
    // Read as atoi reads it; a number beyond an int is no alignment.
    return qlib::ParseLeadingNumber<int>(line).value_or(-1);
}

// Linear search of kLogKinds; a kind not listed gives -1 and leaves szPath untouched.
int UPDTGetLogPath(int iKind, char *szPath, int cbPath) {
    for (const LogKind &entry : kLogKinds) {
        if (entry.kind != iKind) {
            continue;
        }
        // A path longer than the caller's room is not cut: the default is used.
        const qlib::KeyRead path = qlib::ReadKeyValue(kLogConfFile, entry.key);
        // A path that fits must leave room for its terminator: size below cbPath.
        const bool fits = path.found() && path.value().size() < static_cast<size_t>(cbPath);
        std::snprintf(szPath, cbPath, "%s", fits ? path.value().c_str() : entry.defaultPath);
        return 0;
    }
    return -1;
}

// Either installation marker keeps the current value; only without both is "configured" set to no.
int MigrateSetConfigureToNo() {
    if (IsRegularFile("/.WEBINST_OK") || IsRegularFile("/.GRINST_OK")) {
        return 0;
    }
    if (QLIBCINFOSetKeyValue("configured", "no") < 0) {
        UPDT_LOG(LOG_ERR, "[%s] Failed to set 'configured' of /etc/quilinfo.conf to no", __func__);
        return -1;
    }
    UPDT_LOG(LOG_ERR, "[%s] Success to set 'configured' of /etc/quilinfo.conf to no", __func__);
    return 0;
}

// The old logs are kept only when the old platform is read, both alignments agree and both endians
// agree; every other outcome discards them. Returns 0 in every case.
int MigrateCheckQuilLog() {
    char platform[32] = {};
    int oldEndian = -1;
    int newEndian = -1;
    int sameEndian = -1;
    // Without the old platform both flags stay -1, and the logs are discarded below.
    if (UPDTGetPlatform(kOldInfoFile, platform, sizeof platform) == 0) {
        oldEndian = UPDTGetEndian(kOldSystemDir, platform);
        // The running system is read with null arguments, which UPDTGetEndian answers as
        // little-endian.
        newEndian = UPDTGetEndian(nullptr, nullptr);
        sameEndian = oldEndian == newEndian ? 1 : 0;
    }
    UPDT_LOG(LOG_ERR, "(%s) orginal endian: %d, new endian: %d", "IsSameEndian", oldEndian, newEndian);

    int sameAlignment = -1;
    // The platform is read again, so a failure here also skips the alignment comparison.
    if (UPDTGetPlatform(kOldInfoFile, platform, sizeof platform) == 0) {
        const int oldAlignment = UPDTGetMaxAlignment(kOldSystemDir, platform);
        const int newAlignment = UPDTGetMaxAlignment(nullptr, nullptr);
        UPDT_LOG(LOG_ERR, "(%s) org alignment: %d(%s), new alignment: %d", "IsSameMaxAlign", oldAlignment, platform,
                 newAlignment);
        // A different alignment discards the logs even when the endians agree.
        if (oldAlignment != newAlignment) {
            sameAlignment = 0;
        } else if (sameEndian == 1) {
            UPDT_LOG(LOG_ERR, "[%s] Endian and Alignment of platforms are the same !! Preserve old syslog file.",
                     __func__);
            return 0;
        } else {
            sameAlignment = 1;
        }
    }
    UPDT_LOG(LOG_ERR,
             "[%s] Endian or Alignment of platforms are not the same !! Clean old syslog file (endian: %d, align: %d).",
             __func__, sameEndian, sameAlignment);
    DiscardOldLogs();
    return 0;
}

// Runs at every boot: the settings file is rewritten (with fsync) only when
// it does not hold the value already.
int MigrateCheckInfoMaxLanPort() {
    // The value the new model's defaults hold; the settings file is made to match it.
    const qlib::KeyRead ports = qlib::settings::GetDefault("maxlanport");
    bool done = false;
    if (!ports.found()) {
        UPDT_LOG(LOG_ERR, "[%s] failed to get maxlanport from /etc.defaults/quilinfo.conf errno=[0x%04X %s:%d]",
                 __func__, QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
    } else if (qlib::settings::Get("maxlanport").value() == ports.value()) {
        done = true;
    } else if (qlib::settings::Set("maxlanport", ports.value()) < 0) {
        UPDT_LOG(LOG_ERR, "[%s] failed to set maxlanport(%s) into /etc/quilinfo.conf errno=[0x%04X %s:%d]", __func__,
                 ports.value().c_str(), QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
    } else {
        done = true;
    }
    UPDT_LOG(LOG_ERR, "[%s] %s !", __func__, done ? "Success" : "Failed");
    return done ? 0 : -1;
}

int MigrateCheckDomainConf() {
    // Only the exact value "yes" in the defaults counts as support.
    const int supported = QLIBCFileCheckKeyValue(kDefaultsFile, "supportdomain", "yes", 0) == 1 ? 1 : 0;
    int member = QUILDomainIsMember();
    // A failed membership query is logged and then treated as no membership.
    if (member < 0) {
        UPDT_LOG(LOG_ERR, "Failed to WINIQuery1.[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
        member = 0;
    }
    // Finishes the record of an earlier leave: the model does not support domains, the system is
    // no member, yet the setting still says joined.
    if (supported == 0 && member == 0 && qlib::settings::IsYes("domainjoined")) {
        // An earlier run left the domain and was cut before it recorded that.
        RecordNoDomain();
    }
    // Nothing to leave when the model supports domains or the system is not a member.
    if (supported == 1 || member == 0) {
        UPDT_LOG(LOG_ERR, "[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", __func__, supported,
                 member);
        return 0;
    }
    // The settings are recorded only after a successful leave; a failed leave returns -1 and
    // leaves them as they are.
    const bool left = QUILDomainLeave() == 0;
    if (!left) {
        UPDT_LOG(LOG_ERR, "Failed to clear domain info, errno=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
    } else {
        RecordNoDomain();
    }
    UPDT_LOG(LOG_ERR, "[%s] %s to removing config of domain", __func__, left ? "Success" : "Failed");
    return left ? 0 : -1;
}

int MigrateCheckPciWifi() {
    // A model that supports a wireless adapter keeps every file.
    if (QLIBCFileCheckKeyValue(kDefaultsFile, "support_pci_wifi", "yes", 0) == 1) {
        return 0;
    }
    // What an adapter-less model cannot serve; every failure is ignored.
    constexpr const char *kWirelessFiles[] = {
        "/etc/sysconfig/network-scripts/ifcfg-wlan0", "/etc/sysconfig/network-scripts/ifcfg-lbr0",
        "/etc/sysconfig/network-scripts/ifcfg-br0",   "/usr/quil/etc/pci-wireless.info",
        "/etc/dhcpd/dhcpd-lbr0-lbr0.info",            "/etc/dhcpd/dhcpd-lbr0-lbr0.conf",
        "/etc/hostapd/hostapd-wlan0.info",            "/etc/hostapd/hostapd-wlan0.conf",
    };
    // The first three entries go before BRIDGE is removed from the eth0 script and the rest after
    // it, so the index 3 depends on the array's order.
    for (int i = 0; i < 3; ++i) {
        unlink(platform::Resolve(kWirelessFiles[i]).c_str());
    }
    QLIBCFileRemoveKey("/etc/sysconfig/network-scripts/ifcfg-eth0", "BRIDGE");
    for (size_t i = 3; i < std::size(kWirelessFiles); ++i) {
        unlink(platform::Resolve(kWirelessFiles[i]).c_str());
    }
    return 0;
}
