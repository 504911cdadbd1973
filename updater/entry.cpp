// The program's entry: start-up, the command line and the choice of mode.
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "platform/path.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/upgrade/upgrade.h"

char gszVolumePath[32];
char gszUpdateDir[256];
int gbGroupUpdate;
int gbNetworkInstall;
int gbJunior;
int gbUsbBoot;

namespace {

constexpr const char *kOptions = "hgxv:r:c:p:d:";
constexpr const char *kDefaultVolume = "/volume1";

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to QuilUpgrade.tar, default to mv hda1.tgz to QuilUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
};

enum class Mode { kUpdate, kCheck, kConfigUpgrade, kUsage, kBadOption };

struct CommandLine {
    Mode mode = Mode::kUpdate;
    bool bConfigUpgrade = false;
    bool bCheck = false;
    char szEvent[64] = {};
    char szVersionFile[128] = {};
    UPDATE_OPTIONS options{};
};

void PrintUsage() {
    UPDTPrintBanner();
    for (const char *line : kUsage) {
        std::puts(line);
    }
}

void SetVolume(const char *szVolume) { std::snprintf(gszVolumePath, sizeof gszVolumePath, "%s", szVolume); }

CommandLine ParseCommandLine(int argc, char **argv) {
    CommandLine cmd;
    int option = 0;
    while ((option = getopt(argc, argv, kOptions)) != -1) {
        switch (option) {
            case 'h': cmd.mode = Mode::kUsage; return cmd;
            case 'g': gbGroupUpdate = 1; break;
            case 'x': cmd.options.bExtract = true; break;
            case 'v': SetVolume(optarg); break;
            case 'r': SetVolume(optarg); cmd.options.bUnchecked = true; break;
            case 'c':
                std::snprintf(cmd.szEvent, sizeof cmd.szEvent, "%s", optarg);
                cmd.bConfigUpgrade = true;
                break;
            case 'p': std::snprintf(cmd.szVersionFile, sizeof cmd.szVersionFile, "%s", optarg); break;
            case 'd': SetVolume(optarg); cmd.bCheck = true; break;
            default:
                platform::Log(LOG_ERR, "updater: invalid option [%c]", option);
                cmd.mode = Mode::kBadOption;
                return cmd;
        }
    }
    if (cmd.bCheck) {
        cmd.mode = Mode::kCheck;
    } else if (cmd.bConfigUpgrade) {
        cmd.mode = Mode::kConfigUpgrade;
    }
    return cmd;
}

bool PathExists(const char *path) { return access(platform::Resolve(path).c_str(), F_OK) == 0; }

}  // namespace

int UPDTMain(int argc, char **argv) {
    gbUsbBoot = QUILIsUsbBoot();
    UPDT_LOG(LOG_ERR, "Start of the updater...");
    UPDTProgressSet(kStageAnalysis, 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");
    SetVolume(kDefaultVolume);

    const CommandLine cmd = ParseCommandLine(argc, argv);
    switch (cmd.mode) {
        case Mode::kUsage: PrintUsage(); return 0;
        case Mode::kBadOption: return 255;
        default: break;
    }
    gbNetworkInstall = PathExists("/initrd") ? 0 : 1;

    int result = 0;
    switch (cmd.mode) {
        case Mode::kCheck: result = UPDTCheckMode(gszVolumePath); break;
        case Mode::kConfigUpgrade: result = UPDTConfigUpgrade(cmd.szVersionFile, cmd.szEvent, 1); break;
        default: result = UPDTUpdateMode(argv[0], cmd.options); break;
    }
    return result < 0 ? 255 : result;
}
