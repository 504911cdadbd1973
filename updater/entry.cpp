// The program's entry: start-up, the command line and the choice of mode.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "platform/command.h"
#include "platform/path.h"
#include "updater/common/log.h"
#include "updater/common/report.h"
#include "updater/driver.h"
#include "updater/facts.h"
#include "updater/run_lock.h"
#include "updater/upgrade/upgrade.h"

char gszVolumePath[32];
char gszUpdateDir[256];
char gszPackageDir[256];
int gbGroupUpdate;
int gbNetworkInstall;
int gbJunior;
int gbUsbBoot;

namespace {

constexpr const char *kOptions = "hgxv:r:c:p:d:";
constexpr const char *kArgumentOptions = "vrcpd";
constexpr const char *kDefaultVolume = "/volume1";

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]",
    " -g: for group update",
    " -c: Do configuration upgrade",
    " -p: version file path for '-c' option ",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to QuilUpgrade.tar, default to mv hda1.tgz to QuilUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " --verify dir: check the signature and files of the update in dir against the keyring, install nothing.",
};

enum class Mode { kUpdate, kCheck, kConfigUpgrade, kUsage, kBadOption, kArgumentTooLong };

// A second update while one runs ends with this code, before it touched
// anything: no result of its own is in the table, and this one is unused.
constexpr const char *kUpdateRunningSentence = "Another update is in progress. Please wait until it has finished.";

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

// An option argument that its buffer (with the terminator) cannot hold would
// be cut and name another file or volume: it is refused.
bool Fits(const char *szArgument, size_t cbBuffer) { return std::strlen(szArgument) < cbBuffer; }

size_t BufferOf(int option, const CommandLine &cmd) {
    switch (option) {
        case 'c': return sizeof cmd.szEvent;
        case 'p': return sizeof cmd.szVersionFile;
        default: return sizeof gszVolumePath;  // -v, -r, -d
    }
}

CommandLine ParseCommandLine(int argc, char **argv) {
    CommandLine cmd;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            cmd.mode = Mode::kUsage;
            return cmd;
        }
    }
    int option = 0;
    while ((option = getopt(argc, argv, kOptions)) != -1) {
        if (std::strchr(kArgumentOptions, option) != nullptr && !Fits(optarg, BufferOf(option, cmd))) {
            platform::Log(LOG_ERR, "updater: argument of option [%c] is too long", option);
            cmd.mode = Mode::kArgumentTooLong;
            return cmd;
        }
        switch (option) {
            case 'h': cmd.mode = Mode::kUsage; return cmd;
            case 'g': gbGroupUpdate = 1; break;
            case 'x': cmd.options.bExtract = true; break;
            case 'v':
                SetVolume(optarg);
                cmd.options.bVolumeGiven = true;
                break;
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

// The update that holds the run lock owns the progress file, the message
// file and the update log; a second one leaves them alone but for its
// sentence, and ends.
int RefuseSecondUpdate() {
    UPDT_LOG(LOG_ERR, "another update is running (%s is locked); this one changes nothing", kRunLockFile);
    UPDTMessageSet(kUpdateRunningSentence);
    return kResultUpdateRunning;
}

// Where the programs that a run starts print, so that the terminal shows the
// updater's own lines only: an update's go to the update log beside its own
// lines; the boot steps' go to the system log, where the steps log their
// failures. The other modes leave them on the caller's streams.
class ChildrenOutput {
public:
    explicit ChildrenOutput(Mode mode) {
        if (mode == Mode::kUpdate) {
            updateLog_.emplace(UPDTLogOpenForChildren());
        } else if (mode == Mode::kConfigUpgrade) {
            systemLog_.emplace();
        }
    }

private:
    std::optional<platform::ChildrenOutputScope> updateLog_;
    std::optional<platform::ChildrenOutputToLog> systemLog_;
};

// The reports of a run: stage A at 0, the update log trimmed and started.
void StartReports() {
    UPDTProgressSet(kStageAnalysis, 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");
}

}  // namespace

int UPDTMain(int argc, char **argv) {
    // Checks a package and touches nothing: no lock, no reports.
    if (argc >= 2 && std::strcmp(argv[1], "--verify") == 0) {
        if (argc != 3) {
            PrintUsage();
            return 255;
        }
        return UPDTVerifyMode(argv[2]);
    }
    gbUsbBoot = QUILIsUsbBoot();
    UPDT_LOG(LOG_ERR, "Start of the updater...");
    SetVolume(kDefaultVolume);

    const CommandLine cmd = ParseCommandLine(argc, argv);
    // Held until the program exits; the kernel lets go of it on any end.
    qlib::UniqueFd runLock;
    if (cmd.mode == Mode::kUpdate) {
        runLock = UPDTRunLockTake();
        if (!runLock) {
            return RefuseSecondUpdate();
        }
    } else if (cmd.mode == Mode::kCheck) {
        // The check mounts the disks' system partition and force-unmounts
        // it after: never under a running update, which may be using it.
        runLock = UPDTRunLockTake();
        if (!runLock) {
            UPDT_LOG(LOG_ERR, "another update is running (%s is locked); the check does not run beside it",
                     kRunLockFile);
            return kResultUpdateRunning;
        }
    }
    // The other modes run beside an update, without writing over its reports.
    if (runLock || !UPDTRunLockHeld()) {
        StartReports();
    }
    switch (cmd.mode) {
        case Mode::kUsage: PrintUsage(); return 0;
        case Mode::kBadOption: return 255;
        case Mode::kArgumentTooLong: PrintUsage(); return 255;
        default: break;
    }
    gbNetworkInstall = PathExists("/initrd") ? 0 : 1;

    const ChildrenOutput children(cmd.mode);
    int result = 0;
    switch (cmd.mode) {
        case Mode::kCheck: result = UPDTCheckMode(gszVolumePath); break;
        case Mode::kConfigUpgrade: result = UPDTConfigUpgrade(cmd.szVersionFile, cmd.szEvent, 1); break;
        default: result = UPDTUpdateMode(argv[0], cmd.options); break;
    }
    return result < 0 ? 255 : result;
}
