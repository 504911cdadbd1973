// The runner of the configuration upgrade.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "qlib/base/held_files.h"
#include "qlib/conf.h"
#include "qlib/error.h"
#include "qlib/file.h"
#include "qlib/key_value.h"
#include "qlib/settings.h"
#include "qlib/str.h"
#include "quil/backup.h"
#include "quil/crontab.h"
#include "quil/php.h"
#include "updater/common/execute.h"
#include "updater/common/log.h"
#include "updater/common/run_state.h"
#include "updater/upgrade/network.h"
#include "updater/upgrade/upgrade.h"

namespace {

struct EventName {
    std::string_view name;
    int code;
};

// The files that several steps of one event rewrite, a key or a line each:
// their rewrites are held back and put in place together (qlib::HeldFiles).
// Each is read and written only through the library's checked open and
// crash-safe rewrite, no step's rerun depends on another file that says it
// is done, and the daemon that reads the crontab is told to reread it only
// after a flush (QUILCrondReload).
const std::vector<std::string> kHeldFiles = {QUIL_PHP_USER_SETTING_FILE, QUIL_PHP_EXTENSION_FILE, QUIL_CRONTAB,
                                             kSnmpdConf, QUIL_NETBKP_CONF};

constexpr EventName kEvents[] = {
    {"before_network_start", kEventBeforeNetworkStart},
    {"before_space_assemble", kEventBeforeSpaceAssemble},
    {"before_scemd_start", kEventBeforeScemdStart},
    {"before_service_start", kEventBeforeServiceStart},
    {"all", kEventAll},
};

int EventCode(const char *szEvent) {
    for (const EventName &event : kEvents) {
        if (event.name == szEvent) {
            return event.code;
        }
    }
    return -1;
}

// The name in a step's line for a row that carries none.
constexpr const char *kUnnamedStep = "(unnamed step)";

bool RunsAt(const UPGRADE_ENTRY &entry, int event) { return entry.event == event || event == kEventAll; }

int RunTable(const UPGRADE_ENTRY *table, int previousBuild, int event) {
    int result = 0;
    for (const UPGRADE_ENTRY *entry = table; entry->step != nullptr; ++entry) {
        if (UPDTRunUpgradeEntry(entry, previousBuild, event) < 0) {
            result = -1;
        }
    }
    return result;
}

}  // namespace

int UPDTUpgradeEntrySelected(const UPGRADE_ENTRY *pEntry, int previousBuild, int event) {
    if (pEntry == nullptr || pEntry->step == nullptr || !RunsAt(*pEntry, event)) {
        return 0;
    }
    // A step introduced in build N runs on an upgrade from N or any earlier build.
    return pEntry->build == 0 ||
                   static_cast<uint32_t>(pEntry->build) >= static_cast<uint32_t>(previousBuild)
               ? 1
               : 0;
}

namespace {

// Runs a row's step and logs one line with its name and result, the line by
// which a boot's report tells which steps ran and what each returned.
int RunStep(const UPGRADE_ENTRY &entry) {
    const int result = entry.step();
    UPDT_LOG(LOG_INFO, "step %s result %d", entry.name != nullptr ? entry.name : kUnnamedStep, result);
    return result;
}

}  // namespace

int UPDTRunUpgradeEntry(const UPGRADE_ENTRY *pEntry, int previousBuild, int event) {
    if (pEntry == nullptr || pEntry->step == nullptr) {
        return -1;
    }
    if (!UPDTUpgradeEntrySelected(pEntry, previousBuild, event)) {
        return 0;
    }
    if (pEntry->build == 0) {
        if (RunStep(*pEntry) < 0) {
            UPDT_LOG(LOG_ERR, "failed to update config for version: %d", previousBuild);
            return -1;
        }
        return 0;
    }
    UPDT_LOG(LOG_ERR, "update config for version: %d", pEntry->build);
    return RunStep(*pEntry) < 0 ? -1 : 0;
}

// The settings that the steps of the event change are written once, when
// the tables end (and before any program a step starts): a cut before that
// leaves the settings file as the event found it, and the boot runs the
// event again.
int UPDTRunUpgradeTables(int previousBuild, int event, int bMigration) {
    qlib::settings::WriteBehind settings;
    qlib::HeldFiles heldFiles(kHeldFiles);
    int result = RunTable(gUpgradeMainTable, previousBuild, event);
    if (bMigration && RunTable(gUpgradeMigrationTable, previousBuild, event) < 0) {
        result = -1;
    }
    if (heldFiles.Close() < 0) {
        UPDT_LOG(LOG_ERR, "failed to write the PHP settings changed by the upgrade, quilerr=[0x%04X]", QLIBCErrGet());
        result = -1;
    }
    if (settings.Close() < 0) {
        UPDT_LOG(LOG_ERR, "failed to write the settings changed by the upgrade to %s, quilerr=[0x%04X]",
                 QLIB_INFO_FILE, QLIBCErrGet());
        result = -1;
    }
    return result;
}

int UPDTConfigUpgrade(const char *szVersionFile, const char *szEvent, int bMigration) {
    if (szVersionFile == nullptr || *szVersionFile == '\0' || szEvent == nullptr) {
        UPDT_LOG(LOG_ERR, "bad parameters");
        std::fputs("updater: -c needs an event and -p the version file of the release installed before\n", stderr);
        return -1;
    }
    const int event = EventCode(szEvent);
    if (event < 0) {
        UPDT_LOG(LOG_ERR, "bad parameters: %s", szEvent);
        std::fprintf(stderr, "updater: unknown event '%s' (before_network_start, before_space_assemble, "
                             "before_scemd_start, before_service_start or all)\n", szEvent);
        return -1;
    }
    const qlib::KeyRead read = qlib::ReadKeyValue(szVersionFile, "buildnumber");
    if (!read.found()) {
        const int readError = errno;
        UPDT_LOG(LOG_ERR, "failed to get buildnumber from %s", szVersionFile);
        if (read.unreadable() && (QLIBCErrGet() == QLIB_ERR_OPEN || QLIBCErrGet() == QLIB_ERR_READ)) {
            UPDT_LOG(LOG_ERR, "cannot read %s: %s", szVersionFile, std::strerror(readError));
            std::fprintf(stderr, "updater: cannot read the version file %s: %s\n", szVersionFile,
                         std::strerror(readError));
        } else {
            std::fprintf(stderr, "updater: no buildnumber in %s\n", szVersionFile);
        }
        return -1;
    }
    // Read as atoi reads it; a number beyond an int is refused like one
    // that is not there, rather than wrapped into some other build.
    const char *build = read.value().c_str();
    const int previousBuild = qlib::ParseLeadingNumber<int>(read.value()).value_or(0);
    if (previousBuild == 0) {
        UPDT_LOG(LOG_ERR, "bad original version number: %s, event: %s", build, szEvent);
        std::fprintf(stderr, "updater: the build number '%s' in %s is not a number above 0\n", build, szVersionFile);
        return -1;
    }
    UPDT_LOG(LOG_ERR, "Original version number before upgrade: %s, event: %s", build, szEvent);
    return UPDTRunUpgradeTables(previousBuild, event, bMigration) < 0 ? -1 : 0;
}
