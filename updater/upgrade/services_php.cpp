// Upgrade steps of the web server's PHP settings: settings moved from the old
// "php.ini" into the user settings, the open_basedir list kept in step with
// the directories the web applications need, extensions switched.
//
// An open_basedir value that cannot be read whole is never replaced: that
// would lift or break PHP's restriction. Values copied from the old "php.ini"
// are copied once: when that file is gone (a later run, after it was
// removed) and the user settings already hold the key, the key stays.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/base/held_files.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "quil/php.h"
#include "quil/text.h"
#include "updater/common/log.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"

namespace {

std::string Trimmed(std::string_view text) { return std::string(quil::TrimBlanks(text)); }

constexpr const char *kOldPhpIni = "/usr/quil/etc/php.ini";
constexpr const char *kPhpDir = "/usr/quil/etc/php/";
constexpr const char *kUserSetting = QUIL_PHP_USER_SETTING_FILE;
constexpr const char *kPreference = "/usr/quil/etc/preference";
constexpr const char *kEtcDefaults = "/etc.defaults";


void LogReadFailure(int line, const char *szFile, const char *szKey) {
    platform::Log(LOG_ERR, "%s:%d QLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], quilerr=[0x%04X]",
                  QLIB_MODULE, line, szFile, szKey, QLIBCErrGet());
}

void LogSetFailure(int line, const char *szKey) {
    platform::Log(LOG_ERR, "%s:%d Failed to set php configuration: [%s], quilerr=[0x%04X %s:%d]", QLIB_MODULE, line,
                  szKey, QLIBCErrGet(), QLIBCErrGetFile(), QLIBCErrGetLine());
}

// Writes one user setting with "%s= %s\n" (or szFormat); 0 or -1, logged.
// True when the user settings already hold the key with this value. The
// setter keeps a line's key text as it stands, blanks included, so writing a
// "key = value" line over itself would add a blank before the "=" each time.
bool UserSettingHolds(const char *szKey, const std::string &value) {
    const qlib::KeyRead current = qlib::ReadKeyValue(kUserSetting, szKey);
    return current.found() && current.value() == value;
}

// A PHP setting's value takes at most QUIL_PHP_VALUE_SIZE - 1 bytes.
bool TooLongForPhp(const qlib::KeyRead &read) {
    return read.found() && read.value().size() >= static_cast<size_t>(QUIL_PHP_VALUE_SIZE);
}

// Whether the user settings need the key written: a key that holds the
// value already is left alone, but open_basedir is always written.
bool UserSettingToWrite(const char *szKey, const std::string &value) {
    return std::strcmp(szKey, QUIL_PHP_OPEN_BASEDIR) == 0 || !UserSettingHolds(szKey, value);
}

int SetUserSetting(const char *szKey, const std::string &value, const char *szFormat = QUIL_PHP_USER_SETTING_FORMAT) {
    if (!UserSettingToWrite(szKey, value)) {
        return 0;
    }
    if (std::strcmp(szKey, QUIL_PHP_OPEN_BASEDIR) == 0 ? quil::php::WriteOpenBasedir(value) != 0
                                                        : QLIBCFileSetKeyValue(kUserSetting, szKey, value.c_str(),
                                                                               szFormat) != 1) {
        LogSetFailure(__LINE__, szKey);
        return -1;
    }
    return 0;
}

// Settings of one step written in one rewrite of the user settings: the
// file ends as SetUserSetting called for each, in order, leaves it.
class UserSettingBatch {
public:
    explicit UserSettingBatch(const char *szFormat) : format_(szFormat) {}

    void Add(const char *szKey, const std::string &value) {
        if (UserSettingToWrite(szKey, value)) {
            changes_.push_back({szKey, value, false, false});
        }
    }

    // 0, or -1 with the failure logged for every key.
    int Write() const {
        if (changes_.empty() || qlib::SetKeyValues(kUserSetting, changes_, format_) >= 0) {
            return 0;
        }
        for (const qlib::KeyChange &change : changes_) {
            LogSetFailure(__LINE__, change.key.c_str());
        }
        return -1;
    }

private:
    const char *format_;
    std::vector<qlib::KeyChange> changes_;
};

// "On"/"1" style value of a yes/no setting of "/etc/quilinfo.conf".
struct SwitchSetting {
    const char *written;
    const char *source;
    const char *whenYes;
    const char *whenNo;
    const char *fallback;
};

constexpr SwitchSetting kSwitchSettings[] = {
    {"register_globals", "phpregisterglobal", "On", "Off", "Off"},
    {"apc.enabled", "php_cache_enabled", "1", "0", "1"},
};

void CopySwitchSetting(const SwitchSetting &setting, UserSettingBatch &batch) {
    std::string value = setting.fallback;
    if (const qlib::KeyRead source = qlib::settings::Get(setting.source); source.found()) {
        value = source.value() == "yes" ? setting.whenYes : setting.whenNo;
    } else {
        LogReadFailure(__LINE__, QLIB_INFO_FILE, setting.source);
    }
    batch.Add(setting.written, value);
}

// A setting copied from the old "php.ini", with the fallback for a key the
// old file lacks, added to the batch. 0 or -1 (nothing added).
int CopyOldPhpSetting(const char *szKey, const char *szFallback, UserSettingBatch &batch) {
    const qlib::KeyRead read = qlib::ReadKeyValue(kOldPhpIni, szKey);
    if (read.unreadable() && !services::PathExists(kOldPhpIni) && !qlib::ReadKeyValue(kUserSetting, szKey).absent()) {
        return 0;  // copied by an earlier run, before the old file was removed
    }
    if (TooLongForPhp(read)) {
        UPDT_LOG(LOG_ERR, "[%s] of %s is longer than %d bytes, not copied", szKey, kOldPhpIni, QUIL_PHP_VALUE_SIZE - 1);
        return -1;
    }
    if (!read.found()) {
        LogReadFailure(__LINE__, kOldPhpIni, szKey);
    }
    batch.Add(szKey, read.value_or(szFallback));
    return 0;
}

int StepResult(const char *szStep, int result) {
    UPDT_LOG(LOG_ERR, "%s, err: %d", szStep, result);
    return result;
}

}  // namespace

int UpdateUnlinkOldPHPConf() {
    // What the earlier steps copied from the old file may still be held back
    // (qlib::HeldFiles): it goes to the disk before the file it came from.
    if (qlib::held::Flush(platform::Resolve(kUserSetting)) != 0) {
        UPDT_LOG(LOG_ERR, "Kept /usr/quil/etc/php.ini: the settings copied from it could not be written");
        return StepResult(__func__, -1);
    }
    int result = 0;
    if (services::RemoveFile(kOldPhpIni) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to remove /usr/quil/etc/php.ini, errno=(%m)");
        result = -1;
    }
    return StepResult(__func__, result);
}

int UpgradePHPUserSetting() {
    int result = 0;
    std::error_code error;
    std::filesystem::create_directories(platform::Resolve(kPhpDir), error);
    if (error) {
        UPDT_LOG(LOG_ERR, "mkdir fail for path /usr/quil/etc/php/");
        result = -1;
    }
    // The switches and the copied open_basedir list in one rewrite.
    UserSettingBatch batch(QUIL_PHP_USER_SETTING_FORMAT);
    for (const SwitchSetting &setting : kSwitchSettings) {
        CopySwitchSetting(setting, batch);
    }
    if (CopyOldPhpSetting(QUIL_PHP_OPEN_BASEDIR, "", batch) != 0) {
        result = -1;
    }
    if (batch.Write() != 0) {
        result = -1;
    }
    return StepResult(__func__, result);
}

namespace {

// Why row 6 resets the open_basedir line, or -1 when it does not.
int BasedirResetCase(int read, const std::string &value) {
    if (read == 0) {
        return 0;
    }
    const size_t colon = value.rfind(':');
    if (colon != std::string::npos && value.compare(colon + 1, std::string::npos, "display_errors") == 0) {
        return 1;
    }
    if (value.find("display_errors= Off") != std::string::npos) {
        return 2;
    }
    return -1;
}

}  // namespace

int UpdatePHPUserSettingDisplayErrors() {
    if (const int ended = services::EndLastLine(kUserSetting); ended < 0) {
        UPDT_LOG(LOG_ERR, "Error message: %m");
        return -1;
    } else if (ended > 0) {
        UPDT_LOG(LOG_ERR, "No end of line, add it\n");
    }
    int result = 0;
    std::string value;
    // A missing file has no list to lose: it is made with the reset line.
    const int read = services::PathExists(kUserSetting) ? quil::php::ReadOpenBasedir(QLIB_MODULE, __LINE__, &value) : 0;
    if (read < 0) {
        // A list that cannot be read whole is kept as it is.
        result = -1;
    } else if (const int errorCase = BasedirResetCase(read, value); errorCase >= 0) {
        UPDT_LOG(LOG_ERR, "Reset [%s], errorCase: %d", QUIL_PHP_OPEN_BASEDIR, errorCase);
        if (QLIBCFileSetLine(kUserSetting, QUIL_PHP_OPEN_BASEDIR, "open_basedir = ", 0) < 1) {
            UPDT_LOG(LOG_ERR, "Failed to set php configuration: [%s], quilerr=[0x%04X]", QUIL_PHP_OPEN_BASEDIR,
                     QLIBCErrGet());
            result = -1;
        }
    }
    const qlib::KeyRead displayErrors = qlib::ReadKeyValue(kUserSetting, "display_errors");
    if (displayErrors.absent()) {
        if (SetUserSetting("display_errors", "Off") != 0) {
            result = -1;
        }
    } else if (displayErrors.unreadable() || TooLongForPhp(displayErrors)) {
        UPDT_LOG(LOG_ERR, "Get key [%s] fail, quilerr=[0x%04X]", "display_errors", QLIBCErrGet());
        result = -1;
    }
    return StepResult(__func__, result);
}

int UpdateAddNewPathToOpenBaseDir() {
    std::string value;
    if (quil::php::ReadOpenBasedir(QLIB_MODULE, __LINE__, &value) <= 0) {
        return -1;
    }
    const std::string trimmed = Trimmed(value);
    std::string updated;
    if (!trimmed.empty() && !trimmed.starts_with(';')) {
        const std::string list = Trimmed(quil::php::SplitBasedir(trimmed).list);
        if (quil::php::BasedirHasEntry(list, kPreference)) {
            return StepResult(__func__, 0);  // added by an earlier run
        }
        updated = std::string(kPreference) + ":" + list;
    }
    return StepResult(__func__, SetUserSetting(QUIL_PHP_OPEN_BASEDIR, updated));
}

int UpdateHttpsSetting() {
    const qlib::KeyRead runHttps = qlib::settings::Get("runHTTPS");
    if (!runHttps.found()) {
        UPDT_LOG(LOG_ERR, "Not found [runHTTPS] in [/etc/quilinfo.conf][0x%04X %s:%d]", QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
    }
    const std::string value = runHttps.value_or("no");
    int result = 0;
    if (QLIBCINFOSetKeyValue("runWebHTTPS", value.c_str()) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to set SZK_RUN_WEB_HTTPS: quilerr=[0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        result = -1;
    }
    return StepResult(__func__, result);
}

int UpdateForceEnablePdoPgsql() {
    if (!services::PathExists(QUIL_PHP_EXTENSION_FILE)) {
        UPDT_LOG(LOG_ERR, "Not found %s ", QUIL_PHP_EXTENSION_FILE);
        return 0;
    }
    constexpr std::string_view kSwitchedOff = ";extension = pdo_pgsql.so";
    const int result = quil::php::RewriteExtensionFile([&](std::string_view line) {
        return line.find(kSwitchedOff) == std::string_view::npos ? std::string(line)
                                                                 : std::string("extension = pdo_pgsql.so\n");
    });
    return StepResult(__func__, result);
}

int UpdatePHPUserSettingSafeModeExecDir() {
    UserSettingBatch batch("%s = %s\n");
    const int copied = CopyOldPhpSetting("safe_mode_exec_dir", "/usr/quil/bin", batch);
    return StepResult(__func__, batch.Write() == 0 ? copied : -1);
}

int UpdateUsrQuilEtcPreference() {
    std::string value;
    const int read = quil::php::ReadOpenBasedir(QLIB_MODULE, __LINE__, &value);
    if (read < 0) {
        return StepResult(__func__, -1);  // not readable whole: left as it is
    }
    std::string updated;
    if (read > 0) {
        const std::string trimmed = Trimmed(value);
        if (trimmed.empty() || trimmed.starts_with(';')) {
            return StepResult(__func__, 0);  // no list to take the directory out of
        }
        const quil::php::BasedirValue parts = quil::php::SplitBasedir(trimmed);
        updated = quil::php::BasedirWithoutEntry(parts.list, kPreference);
        // The directory as the whole list stays, as does a list without it.
        if (updated == parts.list || Trimmed(updated).empty()) {
            return StepResult(__func__, 0);
        }
        updated += parts.comment;
    }
    return StepResult(__func__, SetUserSetting(QUIL_PHP_OPEN_BASEDIR, updated));
}

int UpdateAddEtcDefToOpenBaseDir() {
    std::string value;
    if (quil::php::ReadOpenBasedir(QLIB_MODULE, __LINE__, &value) <= 0) {
        return -1;
    }
    int result = 0;
    if (Trimmed(value).empty()) {
        UPDT_LOG(LOG_ERR, "user set open_basedir to empty, skip adding /etc.defaults");
    } else if (QUILServicePhpOpenBasedir(kEtcDefaults, 1) == -1) {
        UPDT_LOG(LOG_ERR, "Failed to add php open_basedir: [%s], quilerr=[0x%04X %s:%d]", kEtcDefaults, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", __func__, result);
    return result;
}

namespace {

int EnableExtension(const char *szStep, const char *szExtension) {
    const int result = QUILServicePhpExtension(szExtension, 1) < 0 ? -1 : 0;
    if (result != 0) {
        UPDT_LOG(LOG_ERR, "Failed to enable php extension [%s], quilerr=[0x%04X %s:%d]", szExtension, QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
    }
    UPDT_LOG(LOG_ERR, "%s, err=%d", szStep, result);
    return result;
}

}  // namespace

int UpdateForceEnableMbstring() { return EnableExtension(__func__, "mbstring.so"); }

int UpdateForceEnableCurl() { return EnableExtension(__func__, "curl.so"); }

int UpdateDisableZendGuardLoader() {
    if (QUILServicePhpExtension("ZendGuardLoader.so", 0) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to disable php extension [ZendGuardLoader.so], quilerr=[0x%04X %s:%d]", QLIBCErrGet(),
                 QLIBCErrGetFile(), QLIBCErrGetLine());
        return -1;
    }
    UPDT_LOG(LOG_ERR, "Disable php extension [ZendGuardLoader.so]");
    return 0;
}

int UpdateDisablePHPIntl() {
    if (QUILServicePhpExtension("intl.so", 0) < 0) {
        UPDT_LOG(LOG_ERR, "Failed to disable php extension [intl.so][0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    UPDT_LOG(LOG_ERR, "Disable php extension [intl.so]");
    return 0;
}
