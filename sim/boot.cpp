#include "sim/boot.h"

#include <sys/wait.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "qlib/file.h"
#include "sim/errors.h"
#include "sim/files.h"
#include "sim/scratch_dir.h"
#include "updater/upgrade/upgrade.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr OptionDef kBootOptions[] = {
    {"previous", "FILE", "version file of the release installed before (appliance path or host file)"},
    {"previous-build", "N", "or only the build number installed before"},
    {"updater", "BIN", "the updater to run (default: the one built beside simctl)"},
};

struct BootEvent {
    const char *name;
    int code;
};

// In the order the boot scripts reach them.
constexpr BootEvent kBootEvents[] = {
    {"before_network_start", kEventBeforeNetworkStart},
    {"before_space_assemble", kEventBeforeSpaceAssemble},
    {"before_scemd_start", kEventBeforeScemdStart},
    {"before_service_start", kEventBeforeServiceStart},
};

// Where the appliance keeps what is not configuration: logs, scratch files,
// kernel files, devices and the simulator's own state.
constexpr std::string_view kNotConfiguration[] = {"/var/log", "/tmp", "/proc", "/sys", "/dev", "/sim"};

// Where the previous release's version file is put for the updater.
constexpr const char *kPreviousVersionFile = "/tmp/previous.VERSION";

uint64_t Fnv1a(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : bytes) {
        hash = (hash ^ byte) * 1099511628211ULL;
    }
    return hash;
}

// What each configuration file of the appliance holds: a digest per
// appliance path (a link's digest is that of its target text).
using Snapshot = std::map<std::string, uint64_t>;

bool IsConfiguration(std::string_view appliancePath) {
    for (std::string_view skipped : kNotConfiguration) {
        if (appliancePath == skipped || (appliancePath.starts_with(skipped) && appliancePath[skipped.size()] == '/')) {
            return false;
        }
    }
    return true;
}

Snapshot TakeSnapshot(const std::string &dir) {
    Snapshot snapshot;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string appliancePath = it->path().string().substr(dir.size());
        if (!IsConfiguration(appliancePath)) {
            if (it->is_directory(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (it->is_symlink(ec)) {
            snapshot[appliancePath] = Fnv1a("link:" + fs::read_symlink(it->path(), ec).string());
        } else if (it->is_regular_file(ec)) {
            snapshot[appliancePath] = Fnv1a(ReadFile(it->path().string()));
        }
    }
    return snapshot;
}

std::vector<std::string> ChangedFiles(const Snapshot &before, const Snapshot &after) {
    std::vector<std::string> changed;
    for (const auto &[path, digest] : after) {
        const auto old = before.find(path);
        if (old == before.end()) {
            changed.push_back("+" + path);
        } else if (old->second != digest) {
            changed.push_back("~" + path);
        }
    }
    for (const auto &[path, digest] : before) {
        if (!after.contains(path)) {
            changed.push_back("-" + path);
        }
    }
    return changed;
}

// The names of the rows of a table that run for the previous build at the event.
std::vector<std::string> SelectedSteps(const UPGRADE_ENTRY *table, int previousBuild, int event) {
    std::vector<std::string> names;
    for (const UPGRADE_ENTRY *row = table; row->step != nullptr; ++row) {
        if (UPDTUpgradeEntrySelected(row, previousBuild, event)) {
            names.emplace_back(row->name != nullptr ? row->name : "(unnamed step)");
        }
    }
    return names;
}

// The lines of a text, without their newlines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of the system log that a run added and that report a failure.
// The updater reports its failures at error or warning priority; what the
// programs it runs print is relayed at info priority and is theirs to word
// (a database tool that finds nothing to drop says "failed" about a success).
std::vector<std::string> FailureLines(const std::string &messages) {
    std::vector<std::string> lines;
    for (const std::string &line : Lines(messages)) {
        if (line.starts_with("info: ") || line.starts_with("debug: ")) {
            continue;
        }
        if (line.find("fail") != std::string::npos || line.find("Fail") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A step that ran, from the runner's line "<file>:<line> step <Name> result <n>".
struct StepRun {
    std::string name;
    int result = 0;
};

constexpr std::string_view kStepWord = " step ";
constexpr std::string_view kResultWord = " result ";

std::optional<StepRun> StepOfLine(std::string_view line) {
    const size_t step = line.find(kStepWord);
    const size_t result = line.rfind(kResultWord);
    if (step == std::string_view::npos || result == std::string_view::npos || result <= step + kStepWord.size()) {
        return std::nullopt;
    }
    const std::string_view number = line.substr(result + kResultWord.size());
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
        return std::nullopt;
    }
    const size_t nameStart = step + kStepWord.size();
    return StepRun{std::string(line.substr(nameStart, result - nameStart)), value};
}

// The steps that a run's system-log lines show run, in the order they ran.
std::vector<StepRun> StepsRun(const std::string &messages) {
    std::vector<StepRun> steps;
    for (const std::string &line : Lines(messages)) {
        if (std::optional<StepRun> step = StepOfLine(line)) {
            steps.push_back(std::move(*step));
        }
    }
    return steps;
}

// How the updater ended: an exit status of 0 or 255 is its own answer (255
// being its -1), anything else (a signal, a sanitizer's exit) is a crash.
constexpr int kUpdaterFailed = 255;

struct Ending {
    std::string text;
    bool crashed = false;
};

Ending EndingOf(int waitStatus) {
    if (waitStatus < 0) {
        return {"could not be run", true};
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        return {"killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", true};
    }
    const int status = WEXITSTATUS(waitStatus);
    return {"exit " + std::to_string(status), status != 0 && status != kUpdaterFailed};
}

std::string Listed(const std::vector<std::string> &items, const std::string &indent) {
    if (items.empty()) {
        return " none\n";
    }
    std::string text = "\n";
    for (const std::string &item : items) {
        text += indent + item + "\n";
    }
    return text;
}

// The previous release's version file inside the appliance, as an appliance path.
std::string PlacePreviousVersion(const BootConfig &config) {
    if (config.previous.empty()) {
        WriteFile(config.dir + kPreviousVersionFile, "buildnumber=\"" + std::to_string(config.previousBuild) + "\"\n");
        return kPreviousVersionFile;
    }
    if (fs::exists(config.dir + config.previous)) {
        return config.previous;
    }
    if (!fs::exists(config.previous)) {
        throw SimError("no version file " + config.previous + " in the appliance or on this machine");
    }
    WriteFile(config.dir + kPreviousVersionFile, ReadFile(config.previous));
    return kPreviousVersionFile;
}

int PreviousBuild(const std::string &hostVersionFile) {
    char build[64] = {};
    if (QLIBCFileGetKeyValue(hostVersionFile.c_str(), "buildnumber", build, sizeof build, 0) < 1) {
        return 0;
    }
    return std::atoi(build);
}

}  // namespace

std::span<const OptionDef> BootOptions() { return kBootOptions; }

BootConfig BootConfigFrom(const ParsedArgs &args) {
    if (args.positional.size() != 1) {
        throw SimError("simctl boot takes one appliance directory");
    }
    BootConfig config;
    config.dir = AbsolutePath(args.positional.front());
    config.previous = args.Get("previous");
    config.previousBuild = static_cast<int>(ParseInt(args.Get("previous-build", "0")));
    if (config.previous.empty() == (config.previousBuild == 0)) {
        throw SimError("simctl boot takes one of --previous FILE and --previous-build N");
    }
    config.updater = args.Get("updater", SelfDirectory() + "/../updater/updater");
    if (!fs::is_regular_file(config.updater)) {
        throw SimError("no updater at " + config.updater + " (--updater BIN)");
    }
    return config;
}

namespace {

// The report of one event's run.
std::string EventReport(const char *event, const Ending &ending, const std::vector<std::string> &selected,
                        const std::vector<StepRun> &ran, const std::string &stderrText) {
    std::vector<std::string> steps;
    std::vector<std::string> failed;
    for (const StepRun &step : ran) {
        steps.push_back(step.name + ": result " + std::to_string(step.result));
        if (step.result < 0) {
            failed.push_back(step.name + ": result " + std::to_string(step.result));
        }
    }
    std::string note;
    if (ending.crashed) {
        note = " (crashed)";
    } else if (ending.text != "exit 0") {
        note = failed.empty() ? " (failed before its steps)" : " (a step failed)";
    }
    std::string report = std::string(event) + ": " + ending.text + note + "\n";
    report += "  steps run:" + Listed(steps, "    ");
    report += "  failed steps:" + Listed(failed, "    ");
    if (ending.crashed) {
        // Steps run in table order: the first selected step without a result
        // is the one that started and never finished.
        const std::string unfinished =
            ran.size() < selected.size() ? selected[ran.size()] : std::string("(none: after its last step)");
        report += "  started, never finished: " + unfinished + "\n";
    }
    if (!stderrText.empty()) {
        report += "  standard error:" + Listed(Lines(stderrText), "    ");
    }
    return report;
}

}  // namespace

BootResult BootAppliance(const BootConfig &config) {
    const std::string versionFile = PlacePreviousVersion(config);
    const int previousBuild = PreviousBuild(config.dir + versionFile);
    const std::string messagesPath = config.dir + "/var/log/messages";
    const ScratchDir scratch;
    const std::string stderrPath = scratch.Path("updater.stderr");
    BootResult result;
    result.report = "boot of " + config.dir + " after build " + std::to_string(previousBuild) + "\n";
    for (const BootEvent &event : kBootEvents) {
        const Snapshot before = TakeSnapshot(config.dir);
        const uint64_t logStart = FileSize(messagesPath);
        setenv("UPDATER_ROOT", config.dir.c_str(), 1);
        const int waitStatus = RunForWaitStatus({config.updater, "-c", event.name, "-p", versionFile}, stderrPath);
        unsetenv("UPDATER_ROOT");
        const std::string added = ReadFile(messagesPath).substr(logStart);

        std::vector<std::string> selected = SelectedSteps(gUpgradeMainTable, previousBuild, event.code);
        for (const std::string &check : SelectedSteps(gUpgradeMigrationTable, previousBuild, event.code)) {
            selected.push_back(check);
        }
        const Ending ending = EndingOf(waitStatus);
        result.failed = result.failed || ending.text != "exit 0";
        result.report += EventReport(event.name, ending, selected, StepsRun(added), ReadFile(stderrPath));
        result.report += "  files changed (+ new, ~ changed, - removed):" +
                         Listed(ChangedFiles(before, TakeSnapshot(config.dir)), "    ");
        result.report += "  failures in the system log:" + Listed(FailureLines(added), "    ");
    }
    return result;
}

}  // namespace sim
