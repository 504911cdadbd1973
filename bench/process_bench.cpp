// Whole-process figures of the updater on simulated appliances, each side by
// side with its floor in the same run:
//
//   boot/updater   updater -c before_network_start -p VERSIONFILE, a previous
//                  build (99999) above every row's: nothing to upgrade
//   boot/floor     boot_floor: the progress write, the update-log line with
//                  fsync and as many system-log lines as the updater wrote
//   upgrade/updater  the four boot-time runs (-c, in boot order) after build
//                  552 on a large appliance of that release: the whole
//                  configuration upgrade
//   upgrade/floor  upgrade_floor: the same logging I/O, and each file the
//                  upgrade changes rewritten once, atomically with fsync
//   upgrade/floor_per_event  upgrade_floor started once per event, as the
//                  boot starts the updater: each run's logging I/O, and each
//                  file that event changes rewritten once
//   upgrade/updater_x4, upgrade/floor_x4, upgrade/updater_x16,
//   upgrade/floor_x16  the same on the large appliance made 4 and 16 times
//                  larger (users, shares, network tasks and settings keys):
//                  how the upgrade's cost grows with the appliance
//   flash/updater  a full update of an eight-partition 16 MiB flash with
//                  every image different, boot loader included; a package
//                  without the system archive, so nothing to decompress
//   flash/floor    bench_flash_floor: the check of the signed package
//                  (the manifest's CMS signature against the keyring, the
//                  SHA-256 of every listed file), the synced backup copies,
//                  then per partition unlock, erase, 16 KiB writes and 8 KiB
//                  compares through the same MTD devices (the simulated flash
//                  model)
//   flash/floor_unsigned  the same floor on the appliance of
//                  flash/updater_unsigned: no keyring, nothing checked
//   flash/floor_files  flash_files_floor.sh: the same bytes moved with dd and
//                  cmp straight on the partition files, past the simulated
//                  device: a reference for what the flash model costs
//   flash/updater_staging  the same update with the system archive in the
//                  package (staged: decompressed with xz onto the volume), a
//                  reference without a floor
//   flash/updater_unsigned  the flash update of an appliance without a
//                  keyring, its package unsigned: what checking the signed
//                  package of flash/updater costs
//
// Each benchmark reports as the counter peak_rss_kb the peak resident memory
// of the largest process of one extra, untimed run (GNU time); the boot with
// real work reports as child_cpu_ms the CPU time its processes took.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.h"
#include "upgrade_manifest.h"

namespace {

namespace fs = std::filesystem;

// The eight-partition layout: the image each /dev/mtdN receives.
const char *const kEightImages[] = {"RedBoot.msys", "zImage",  "rd.bin",         "AllLib.tgz",
                                    "vendor",       "quilcfg", "RedBoot Config", "FIS Directory"};
constexpr const char *kFlashSize = "16M";
constexpr const char *kPreviousVersion = "/etc/bench_prev.VERSION";

void RunOrThrow(const std::vector<std::string> &argv) {
    if (!bench::Succeeded(bench::Run(argv))) {
        std::string line;
        for (const std::string &arg : argv) {
            line += arg + " ";
        }
        throw std::runtime_error("failed: " + line);
    }
}

std::string BuildAppliance(const bench::ScratchDir &dir, const std::string &name,
                           const std::vector<std::string> &extra = {}) {
    const std::string app = dir.Path(name);
    std::vector<std::string> argv{SIMCTL_BIN, "appliance", app, "--model", "eight"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunOrThrow(argv);
    return app;
}

size_t CountLines(const std::string &path) {
    const std::string text = bench::ReadFile(path);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}


// --- boot-time run with nothing to do --------------------------------------

// An appliance with a previous-version file whose build is above every row.
struct BootAppliance {
    BootAppliance() : dir("bootbench"), app(BuildAppliance(dir, "app")) {
        bench::WriteFile(app + kPreviousVersion,
                         "majorversion=\"4\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"99999\"\n");
    }
    std::vector<std::string> Argv() const { return {UPDATER_BIN, "-c", "before_network_start", "-p", kPreviousVersion}; }
    std::vector<std::string> Env() const { return {"UPDATER_ROOT=" + app}; }
    bench::ChildResult RunUpdater() const { return bench::Run(Argv(), bench::Output::kDiscard, Env()); }
    bench::ScratchDir dir;
    std::string app;
};

// How many system-log lines one such run writes: the floor writes as many.
int BootLogLines() {
    static const int lines = [] {
        const BootAppliance boot;
        const std::string messages = boot.app + "/var/log/messages";
        const size_t before = CountLines(messages);
        if (!bench::Succeeded(boot.RunUpdater())) {
            throw std::runtime_error("the boot-time run failed");
        }
        return static_cast<int>(CountLines(messages) - before);
    }();
    return lines;
}

void BM_BootUpdater(benchmark::State &state) {
    const BootAppliance boot;
    state.counters["peak_rss_kb"] = static_cast<double>(bench::PeakRssKb(boot.Argv(), boot.Env(), boot.dir.Path("rss")));
    for (auto _ : state) {
        if (!bench::Succeeded(boot.RunUpdater())) {
            state.SkipWithError("updater -c before_network_start failed");
            break;
        }
    }
}
BENCHMARK(BM_BootUpdater)->Name("boot/updater")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BootFloor(benchmark::State &state) {
    const BootAppliance boot;
    const std::vector<std::string> argv{BOOT_FLOOR_BIN, boot.app, std::to_string(BootLogLines())};
    state.counters["log_lines"] = BootLogLines();
    state.counters["peak_rss_kb"] = static_cast<double>(bench::PeakRssKb(argv, {}, boot.dir.Path("rss")));
    for (auto _ : state) {
        if (!bench::Succeeded(bench::Run(argv))) {
            state.SkipWithError("boot_floor failed");
            break;
        }
    }
}
BENCHMARK(BM_BootFloor)->Name("boot/floor")->UseRealTime()->Unit(benchmark::kMillisecond);

// --- boot with real work: the configuration upgrade ------------------------

// The events in the order the boot scripts reach them.
const char *const kBootEvents[] = {"before_network_start", "before_space_assemble", "before_scemd_start",
                                   "before_service_start"};

// The exit statuses the four runs end with on this appliance. The last is
// 255 for two real failures of this set-up: the appliance is booted as it
// was left by build 552, without the update's own run that renames its time
// zone "Ekaterinberg", so the time zone step (build 0) meets the old name
// before the step of build 1911 renames it; and no event daemon runs to take
// the default fan mode.
const std::vector<int> kDesignedStatuses = {0, 0, 0, 255};

int ExitStatus(const bench::ChildResult &r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

int RunEvent(const std::string &work, const char *event) {
    return ExitStatus(bench::Run({UPDATER_BIN, "-c", event, "-p", kPreviousVersion}, bench::Output::kDiscard,
                                 {"UPDATER_ROOT=" + work}));
}

std::vector<int> RunBoot(const std::string &work) {
    std::vector<int> statuses;
    for (const char *event : kBootEvents) {
        statuses.push_back(RunEvent(work, event));
    }
    return statuses;
}

// A large appliance of build 552 (simctl's --config 552, enlarged to 2,000
// users, 100 network backup tasks and a 20,000-key quilinfo.conf, beside the
// 200 shares it has; all of them times `factor`), with that release's version
// file. Once per program run, the real upgrade runs on a copy of it (not
// timed), one event after the other: what the whole run changed becomes the
// floor's manifest, what each event changed the manifest of that event's
// floor, and the system-log lines they wrote the floors' counts.
class UpgradeTemplate {
public:
    explicit UpgradeTemplate(int factor) : dir_("upgradebench"), factor_(factor) {
        template_ = BuildAppliance(dir_, "template", {"--config", "552"});
        RunOrThrow({ENLARGE_BIN, template_, std::to_string(factor)});
        bench::WriteFile(template_ + kPreviousVersion,
                         "majorversion=\"3\"\nminorversion=\"0\"\nbuildphase=\"0\"\nbuildnumber=\"552\"\n");
        before_ = bench::ReadTree(template_);
        const std::string work = Work();
        Reset(work);
        bench::Tree tree = bench::ReadTree(work);
        std::vector<int> statuses;
        for (size_t event = 0; event < std::size(kBootEvents); ++event) {
            const size_t lines_before = CountLines(work + "/var/log/messages");
            statuses.push_back(RunEvent(work, kBootEvents[event]));
            event_log_lines_.push_back(static_cast<int>(CountLines(work + "/var/log/messages") - lines_before));
            bench::Tree after = bench::ReadTree(work);
            const std::vector<bench::ManifestEntry> changed = bench::CompareTrees(tree, after);
            event_entries_ += changed.size();
            bench::WriteManifest(EventManifest(event), changed);
            tree = std::move(after);
        }
        if (statuses != kDesignedStatuses) {
            throw std::runtime_error("the upgrade did not end with its designed exit statuses");
        }
        log_lines_ = std::accumulate(event_log_lines_.begin(), event_log_lines_.end(), 0);
        entries_ = bench::CompareTrees(before_, tree);
        bench::WriteManifest(Manifest(), entries_);
    }

    void Reset(const std::string &work) const {
        std::error_code ec;
        fs::remove_all(work, ec);
        RunOrThrow({"cp", "-a", template_, work});
        sync();
    }

    std::string MissingWork(const std::string &work) const { return bench::MissingWork(work, before_, entries_); }

    std::string Work() const { return dir_.Path("work"); }
    std::string Manifest() const { return dir_.Path("manifest"); }
    std::string EventManifest(size_t event) const { return dir_.Path("manifest_event" + std::to_string(event)); }
    int LogLines() const { return log_lines_; }
    int EventLogLines(size_t event) const { return event_log_lines_.at(event); }
    // The changes of the four events' manifests together.
    size_t EventEntries() const { return event_entries_; }
    size_t Entries() const { return entries_.size(); }
    int Factor() const { return factor_; }

private:
    bench::ScratchDir dir_;
    int factor_;
    std::string template_;
    bench::Tree before_;
    std::vector<bench::ManifestEntry> entries_;
    int log_lines_ = 0;
    std::vector<int> event_log_lines_;
    size_t event_entries_ = 0;
};

// The sizes measured: the large appliance, 4 and 16 times larger.
constexpr int kScaleFactors[] = {1, 4, 16};

// The template of one size, built at its first use in the program run.
const UpgradeTemplate &Upgrade(int factor) {
    static std::map<int, std::unique_ptr<const UpgradeTemplate>> upgrades;
    std::unique_ptr<const UpgradeTemplate> &upgrade = upgrades[factor];
    if (!upgrade) {
        upgrade = std::make_unique<const UpgradeTemplate>(factor);
    }
    return *upgrade;
}

// Runs `run` on a fresh copy per iteration (the copy and the checks are not
// timed): it must end with `statuses` and leave the work of the manifest done.
void UpgradeLoop(benchmark::State &state, const UpgradeTemplate &upgrade,
                 std::vector<int> (*run)(const UpgradeTemplate &upgrade, const std::string &work),
                 const std::vector<int> &statuses) {
    const std::string work = upgrade.Work();
    state.counters["files"] = static_cast<double>(upgrade.Entries());
    state.counters["log_lines"] = upgrade.LogLines();
    state.counters["size_factor"] = upgrade.Factor();
    double cpu_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        upgrade.Reset(work);
        const double cpu_before = bench::ChildrenCpuMs();
        state.ResumeTiming();
        const std::vector<int> ended = run(upgrade, work);
        state.PauseTiming();
        cpu_ms += bench::ChildrenCpuMs() - cpu_before;
        const std::string missing = ended == statuses ? upgrade.MissingWork(work) : "exit statuses";
        state.ResumeTiming();
        if (!missing.empty()) {
            state.SkipWithError(("the run did not do its work: " + missing).c_str());
            break;
        }
    }
    // The CPU time of the run's processes, per iteration.
    state.counters["child_cpu_ms"] = cpu_ms / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

std::vector<int> RunUpgradeUpdater(const UpgradeTemplate &, const std::string &work) { return RunBoot(work); }

std::vector<int> RunUpgradeFloor(const UpgradeTemplate &upgrade, const std::string &work) {
    return {ExitStatus(bench::Run({UPGRADE_FLOOR_BIN, work, std::to_string(std::size(kBootEvents)),
                                   std::to_string(upgrade.LogLines()), upgrade.Manifest()}))};
}

// The floor of four separate runs, as the boot makes them: one process per
// event, each doing its run's logging and writing what that event changed.
std::vector<int> RunUpgradeFloorPerEvent(const UpgradeTemplate &upgrade, const std::string &work) {
    std::vector<int> statuses;
    for (size_t event = 0; event < std::size(kBootEvents); ++event) {
        statuses.push_back(ExitStatus(bench::Run({UPGRADE_FLOOR_BIN, work, "1",
                                                  std::to_string(upgrade.EventLogLines(event)),
                                                  upgrade.EventManifest(event)})));
    }
    return statuses;
}

void BM_UpgradeUpdater(benchmark::State &state, int factor) {
    UpgradeLoop(state, Upgrade(factor), RunUpgradeUpdater, kDesignedStatuses);
}

void BM_UpgradeFloor(benchmark::State &state, int factor) { UpgradeLoop(state, Upgrade(factor), RunUpgradeFloor, {0}); }

void BM_UpgradeFloorPerEvent(benchmark::State &state, int factor) {
    const UpgradeTemplate &upgrade = Upgrade(factor);
    UpgradeLoop(state, upgrade, RunUpgradeFloorPerEvent, std::vector<int>(std::size(kBootEvents), 0));
    state.counters["files"] = static_cast<double>(upgrade.EventEntries());
}

// upgrade/updater and upgrade/floor for the large appliance, with "_xN" for
// the one N times larger.
int RegisterUpgradeBenchmarks() {
    for (const int factor : kScaleFactors) {
        const std::string suffix = factor == 1 ? "" : "_x" + std::to_string(factor);
        benchmark::RegisterBenchmark(("upgrade/updater" + suffix).c_str(), BM_UpgradeUpdater, factor)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark(("upgrade/floor" + suffix).c_str(), BM_UpgradeFloor, factor)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    benchmark::RegisterBenchmark("upgrade/floor_per_event", BM_UpgradeFloorPerEvent, 1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return 0;
}
[[maybe_unused]] const int kUpgradeBenchmarks = RegisterUpgradeBenchmarks();

// --- full flash update -----------------------------------------------------

// A pristine 16 MiB eight-partition appliance with a package of another
// release in /volume1/upd@te: every image differs, boot loader included, and
// the kernel is longer, so that the FIS directory differs too. With
// `staging`, the package holds the system archive hda1.tgz as well. The
// appliance trusts the simulator's development CA and the package is signed
// by it, unless `unsigned`: then neither. Beside it a file of 0xFF bytes for
// the floor's erase. Each timed run works on a fresh copy of the appliance.
class FlashTemplate {
public:
    enum class Signing { kSigned, kUnsigned };

    FlashTemplate(bool staging, Signing signing) : dir_("flashbench") {
        std::vector<std::string> appliance{"--flash-size", kFlashSize};
        std::vector<std::string> package{SIMCTL_BIN, "package", "", "--model", "eight",
                                         "--size", "zImage=3M", "--updater", UPDATER_BIN};
        if (signing == Signing::kUnsigned) {
            appliance.push_back("--no-keyring");
            package.push_back("--unsigned");
        }
        template_ = BuildAppliance(dir_, "template", appliance);
        package[2] = Package(template_);
        package.insert(package.end(), {"--appliance", template_});
        if (!staging) {
            package.insert(package.end(), {"--without", "hda1.tgz"});
        }
        RunOrThrow(package);
        std::ofstream(dir_.Path("ff.bin"), std::ios::binary) << std::string(16 << 20, '\xff');
        for (int i = 0; i < 8; ++i) {
            if (bench::ReadFile(Image(template_, i)) == bench::ReadFile(Device(template_, i)).substr(0, ImageSize(i))) {
                throw std::runtime_error(std::string("package image equals the flash: ") + kEightImages[i]);
            }
        }
    }

    static std::string Package(const std::string &app) { return app + "/volume1/upd@te"; }
    static std::string Image(const std::string &app, int i) { return Package(app) + "/" + kEightImages[i]; }
    static std::string Device(const std::string &app, int i) { return app + "/dev/mtd" + std::to_string(i); }
    size_t ImageSize(int i) const { return fs::file_size(Image(template_, i)); }

    // A fresh copy of the template at `work`, written out to the disk, so
    // that the timed run does not share the disk with the copy's write-back.
    void Reset(const std::string &work) const {
        std::error_code ec;
        fs::remove_all(work, ec);
        RunOrThrow({"cp", "-a", template_, work});
        sync();
    }

    // Does every partition of `work` now hold its package image?
    bool AllRewritten(const std::string &work) const {
        for (int i = 0; i < 8; ++i) {
            if (bench::ReadFile(Device(work, i)).substr(0, ImageSize(i)) != bench::ReadFile(Image(template_, i))) {
                return false;
            }
        }
        return true;
    }

    std::string Work() const { return dir_.Path("work"); }
    std::string FfFile() const { return dir_.Path("ff.bin"); }
    std::string Scratch() const { return dir_.Path("rss"); }

private:
    bench::ScratchDir dir_;
    std::string template_;
};

const FlashTemplate &Flash() {
    static const FlashTemplate flash(false, FlashTemplate::Signing::kSigned);
    return flash;
}

const FlashTemplate &FlashWithStaging() {
    static const FlashTemplate flash(true, FlashTemplate::Signing::kSigned);
    return flash;
}

const FlashTemplate &FlashUnsigned() {
    static const FlashTemplate flash(false, FlashTemplate::Signing::kUnsigned);
    return flash;
}

// The command line and environment of one run on the appliance `work`.
struct FlashRun {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// Runs the command on a fresh copy of the template per iteration; the copy
// and the check that every partition was rewritten are not timed. The peak
// memory comes from one more run, measured once per program run.
void FlashLoop(benchmark::State &state, const FlashTemplate &flash, FlashRun (*make)(const std::string &work),
               long *peak_rss_kb) {
    const std::string work = flash.Work();
    if (*peak_rss_kb == 0) {
        flash.Reset(work);
        const FlashRun run = make(work);
        *peak_rss_kb = bench::PeakRssKb(run.argv, run.env, flash.Scratch());
    }
    state.counters["peak_rss_kb"] = static_cast<double>(*peak_rss_kb);
    for (auto _ : state) {
        state.PauseTiming();
        flash.Reset(work);
        state.ResumeTiming();
        const FlashRun run = make(work);
        const bench::ChildResult r = bench::Run(run.argv, bench::Output::kDiscard, run.env);
        state.PauseTiming();
        const bool ok = bench::Succeeded(r) && flash.AllRewritten(work);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the run failed or left a partition unwritten");
            break;
        }
    }
}

FlashRun UpdaterRun(const std::string &work) {
    return FlashRun{{FlashTemplate::Package(work) + "/updater"}, {"UPDATER_ROOT=" + work}};
}

void BM_FlashUpdater(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(state, Flash(), UpdaterRun, &peak_rss_kb);
}
BENCHMARK(BM_FlashUpdater)->Name("flash/updater")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FlashUpdaterStaging(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(state, FlashWithStaging(), UpdaterRun, &peak_rss_kb);
}
BENCHMARK(BM_FlashUpdaterStaging)
    ->Name("flash/updater_staging")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_FlashUpdaterUnsigned(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(state, FlashUnsigned(), UpdaterRun, &peak_rss_kb);
}
BENCHMARK(BM_FlashUpdaterUnsigned)
    ->Name("flash/updater_unsigned")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_FlashFloor(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(
        state, Flash(),
        [](const std::string &work) { return FlashRun{{FLASH_FLOOR_BIN}, {"UPDATER_ROOT=" + work}}; },
        &peak_rss_kb);
}
BENCHMARK(BM_FlashFloor)->Name("flash/floor")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FlashFloorUnsigned(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(
        state, FlashUnsigned(),
        [](const std::string &work) { return FlashRun{{FLASH_FLOOR_BIN}, {"UPDATER_ROOT=" + work}}; },
        &peak_rss_kb);
}
BENCHMARK(BM_FlashFloorUnsigned)
    ->Name("flash/floor_unsigned")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_FlashFilesFloor(benchmark::State &state) {
    static long peak_rss_kb = 0;
    FlashLoop(
        state, Flash(),
        [](const std::string &work) {
            return FlashRun{{"sh", FLASH_FILES_FLOOR_SCRIPT, work, Flash().FfFile()}, {}};
        },
        &peak_rss_kb);
}
BENCHMARK(BM_FlashFilesFloor)
    ->Name("flash/floor_files")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
