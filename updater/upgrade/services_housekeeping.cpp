// Upgrade steps of system-wide settings and housekeeping: code pages, the fan
// mode, obsolete files, keys and package start scripts.
#include <dirent.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/path.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/fan.h"
#include "quil/share.h"
#include "updater/common/log.h"
#include "updater/upgrade/services.h"
#include "updater/upgrade/services_internal.h"

namespace {

constexpr const char *kManUtilConf = "/usr/quil/etc/manutil.conf";
constexpr const char *kPackageRcDir = "/usr/local/etc/rc.d";
constexpr const char *kPackagesDir = "/var/packages";

struct CodePage {
    int number;
    const char *language;
};

constexpr CodePage kCodePages[] = {
    {852, "plk"}, {866, "rus"}, {932, "jpn"}, {936, "chs"}, {949, "krn"}, {950, "cht"}, {1254, "trk"},
};

const char *LanguageOf(const std::string &value) {
    const int number = qlib::ParseLeadingNumber<int>(value).value_or(0);
    for (const CodePage &page : kCodePages) {
        if (page.number == number) {
            return page.language;
        }
    }
    return "enu";
}

// A value already converted: a three-letter language code.
bool IsLanguageCode(const std::string &value) {
    return value.size() == 3 && std::all_of(value.begin(), value.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

int UpdateUnlinkManUtil() {
    int result = 0;
    if (services::RemoveFile(kManUtilConf) != 0) {
        UPDT_LOG(LOG_ERR, "Failed to update [%s], errno=%m", kManUtilConf);
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

namespace {

// A stored value longer than this is no code page and counts as none.
constexpr size_t kLongestCodePage = 7;
constexpr const char *kDefaultCodePage = "850";

// Adds to the batch the language code that takes the place of the code page
// number stored under the key; a language code stored by an earlier run
// stays (converting it again would turn every language into "enu").
void AddCodePageUpgrade(const char *szKey, qlib::settings::Batch *batch) {
    const qlib::KeyRead stored = qlib::settings::Get(szKey);
    const std::string value =
        stored.found() && stored.value().size() <= kLongestCodePage ? stored.value() : kDefaultCodePage;
    if (!IsLanguageCode(value)) {
        batch->Set(szKey, LanguageOf(value));
    }
}

int ApplyCodePages(qlib::settings::Batch *batch) {
    if (batch->Apply() < 0) {
        UPDT_LOG(LOG_ERR, "Failed to set the code page keys, quilerr=[0x%04X]", QLIBCErrGet());
        return -1;
    }
    return 0;
}

}  // namespace

int UpgradeCodePageByKey(const char *szKey) {
    qlib::settings::Batch batch;
    AddCodePageUpgrade(szKey, &batch);
    const int result = ApplyCodePages(&batch);
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return result;
}

// Both keys are converted and the old key goes in one rewrite.
int UpgradeCodePage() {
    qlib::settings::Batch batch;
    for (const char *key : {"codepage", "codepage_mediaservice"}) {
        AddCodePageUpgrade(key, &batch);
    }
    batch.Remove("codepage_apple");
    const int result = ApplyCodePages(&batch);
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return result;
}

int UpdateRemoveMailTestKey() {
    const int removed = qlib::settings::Remove("eventtest");
    if (removed < 0) {
        UPDT_LOG(LOG_ERR, "Fail to remove key [eventtest] from %s, quilerr=[0x%04X]", QLIB_INFO_FILE, QLIBCErrGet());
        return -1;
    }
    if (removed == 0) {
        UPDT_LOG(LOG_ERR, "%s: no key [eventtest] in %s, nothing to remove", __func__, QLIB_INFO_FILE);
        return 0;
    }
    UPDT_LOG(LOG_ERR, "%s", __func__);
    return 0;
}

namespace {

// The fan mode that the model's fan table type asks for: the mode to set, or
// -1 for none; false for an unknown type.
bool FanModeForType(int type, int *mode) {
    switch (type) {
        case 1:
            *mode = -1;
            return true;
        case 2:
            *mode = QUIL_FAN_MODE_LOW;
            return true;
        case 3:
            *mode = qlib::settings::Get(QUIL_FAN_KEY_INTERNAL).absent() ? QUIL_FAN_MODE_HIGH : -1;
            return true;
        case 4:
            *mode = qlib::settings::Get(QUIL_FAN_KEY_INTERNAL).value() == "low" ? QUIL_FAN_MODE_LOW_STOP
                                                                                  : QUIL_FAN_MODE_LOW;
            return true;
        default:
            return false;
    }
}

}  // namespace

int UpdateDefaultFanSpeedType() {
    int result = 0;
    int mode = -1;
    if (!FanModeForType(QUILFanTableTypeGet(), &mode)) {
        UPDT_LOG(LOG_ERR, "Cannot get the correct type of fan table");
        result = -1;
    } else if (mode >= 0 && QUILFanModeSet(mode) != 0) {
        result = -1;
    }
    UPDT_LOG(LOG_ERR, "%s, err: %d", __func__, result);
    return result;
}

namespace {

// The names in the directory that match "*.sh" as the shell matches them,
// sorted.
std::vector<std::string> StartScripts(const std::string &dir) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR *)> stream(opendir(dir.c_str()), closedir);
    if (!stream) {
        return names;
    }
    while (const dirent *entry = readdir(stream.get())) {
        if (fnmatch("*.sh", entry->d_name, FNM_PERIOD) == 0) {
            names.emplace_back(entry->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int UpdateRemovePackageRcScripts() {
    const std::vector<std::string> scripts = StartScripts(platform::Resolve(kPackageRcDir));
    if (scripts.empty()) {
        return -1;
    }
    int result = 0;
    for (const std::string &script : scripts) {
        const std::string package = script.substr(0, script.size() - 3);
        if (package.empty() || package == "." || package == ".." ||
            !services::PathExists(std::string(kPackagesDir) + "/" + package)) {
            continue;
        }
        const std::string path = std::string(kPackageRcDir) + "/" + script;
        if (unlink(platform::Resolve(path).c_str()) != 0) {
            UPDT_LOG(LOG_ERR, "Failed to remove [%s], errno=%m", path.c_str());
            result = -1;
        }
    }
    return result;
}

int UpgradeRecycleBinConf() {
    if (QUILShareRecycleBinUpgrade() < 0) {
        UPDT_LOG(LOG_ERR, "Upgrade recycle bin conf failed. [0x%04X %s:%d]", QLIBCErrGet(), QLIBCErrGetFile(),
                 QLIBCErrGetLine());
        return -1;
    }
    return 0;
}
