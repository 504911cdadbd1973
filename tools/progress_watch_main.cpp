// progress-watch: follows an update from the outside, as the appliance's user
// interface does. It polls the progress file that the updater rewrites in
// place, shows the stage and percentage (a bar redrawn in place on a terminal,
// one plain line per change otherwise) and, when the run has ended, explains
// its result code, shows the sentence of the message file and the tail of the
// update log, and exits with that result code.
//
// The progress file outlives the run that wrote it, so the line found at start
// may be a previous run's final line: such a line is only remembered, and the
// watcher waits until the file is written again. A line that shows a run in
// progress is followed at once (with --from-now it too waits for a new write).
// So the watcher may be started before or after the updater.
//
// Exit status: the run's result code; 124 when --timeout expires first; 125
// for a bad command line or a progress file that cannot be read at all.

#include <fcntl.h>
#include <getopt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/path.h"
#include "qlib/base/line_reader.h"
#include "qlib/base/raii.h"
#include "qlib/file.h"
#include "updater/common/report.h"

namespace {

constexpr int kExitTimeout = 124;
constexpr int kExitToolFailure = 125;
constexpr int kLogTailLines = 5;
constexpr int kBarWidth = 30;
// The writer waits only a few milliseconds for its exclusive lock, so the
// shared lock is tried without blocking and only briefly retried.
constexpr int kLockAttempts = 5;
constexpr auto kLockRetryPause = std::chrono::microseconds(200);
// The progress line is a dozen characters; anything past this is old tail.
constexpr size_t kProgressReadSize = 128;

// What a user is told for each result code, indexed by code.
constexpr std::array<std::string_view, 28> kResultSentences = {
    "The update has been completed.",
    "The updater could not open its working directory.",
    "The updater could not return to its working directory.",
    "The update directory could not be entered.",
    "The boot media could not be accessed.",
    "The system partition could not be mounted.",
    "The version of the installed system could not be read.",
    "The version of the update could not be read.",
    "The model of the installed system could not be read.",
    "The model of the update could not be read.",
    "The update is not newer than the installed system.",
    "The update does not suit this model.",
    "The update is meant for another model.",
    "The update cannot be installed over a system of this version.",
    "The update failed for an unknown reason.",
    "The installed system could not be backed up before the update.",
    "There is not enough room for the update.",
    "The update failed for an unknown reason.",
    "The flash partition table could not be read.",
    "The update could not be prepared.",
    "The new system could not be installed.",
    "The boot partition could not be unlocked, verified or locked again.",
    "The update failed for an unknown reason.",
    "The updater could not reserve the flash driver's memory.",
    "The system has to be restarted.",
    "The update of the remote high-availability node failed.",
    "The new system archive could not be staged on the volume.",
    "The update package is not signed by a trusted key, or its files were changed.",
};
constexpr std::string_view kUnknownResultSentence = "The update ended with an unknown result.";

struct StageName {
    char letter;
    std::string_view name;
};
constexpr std::array<StageName, 4> kStageNames = {{
    {kStageAnalysis, "analysis"},
    {kStagePatching, "patching"},
    {kStageStaging, "staging"},
    {kStageResult, "result"},
}};

struct Options {
    int interval_ms = 200;
    std::optional<int> timeout_s;
    bool from_now = false;
};

// One look at the progress file: its identity and time stamp tell a rewrite
// with the same text apart from no rewrite at all.
struct Sample {
    bool present = false;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    std::string text;
};

struct Progress {
    char stage = 0;
    long value = 0;
    bool operator==(const Progress &) const = default;
};

void PrintUsage(FILE *to) {
    std::fputs(
        "usage: progress-watch [--interval MS] [--timeout S] [--root DIR] [--from-now]\n"
        "  --interval MS  poll the progress file every MS milliseconds (default 200)\n"
        "  --timeout S    give up with status 124 when the run has not ended after S seconds\n"
        "  --root DIR     watch the simulated appliance in DIR (as UPDATER_ROOT=DIR)\n"
        "  --from-now     ignore what the progress file shows now; follow the next write\n",
        to);
}

std::optional<int> ParsePositive(const char *text) {
    int value = 0;
    const char *end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<Options> ParseOptions(int argc, char **argv) {
    enum { kInterval = 1, kTimeout, kRoot, kFromNow, kHelp };
    static const option kLongOptions[] = {
        {"interval", required_argument, nullptr, kInterval},
        {"timeout", required_argument, nullptr, kTimeout},
        {"root", required_argument, nullptr, kRoot},
        {"from-now", no_argument, nullptr, kFromNow},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    int opt = 0;
    while ((opt = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
        switch (opt) {
        case kInterval:
        case kTimeout: {
            const std::optional<int> number = ParsePositive(optarg);
            if (!number) {
                std::fprintf(stderr, "progress-watch: not a positive whole number: %s\n", optarg);
                return std::nullopt;
            }
            if (opt == kInterval) {
                options.interval_ms = *number;
            } else {
                options.timeout_s = *number;
            }
            break;
        }
        case kRoot:
            // The library resolves every appliance path through UPDATER_ROOT.
            setenv("UPDATER_ROOT", optarg, 1);
            break;
        case kFromNow:
            options.from_now = true;
            break;
        case kHelp:
            PrintUsage(stdout);
            std::exit(0);
        default:
            PrintUsage(stderr);
            return std::nullopt;
        }
    }
    if (optind != argc) {
        std::fprintf(stderr, "progress-watch: unexpected argument: %s\n", argv[optind]);
        PrintUsage(stderr);
        return std::nullopt;
    }
    return options;
}

bool LockShared(int fd) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            return true;
        }
        std::this_thread::sleep_for(kLockRetryPause);
    }
    return false;
}

// Reads the progress file under a shared lock. Empty when the writer holds
// the file just now (the next poll will see its line); a missing file is a
// sample of its own. A file that cannot be opened otherwise ends the watch.
struct ReadResult {
    std::optional<Sample> sample;
    int error = 0;
};

ReadResult ReadProgressFile(const std::string &path) {
    const qlib::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return {Sample{}, 0};
        }
        return {std::nullopt, errno};
    }
    if (!LockShared(fd.get())) {
        return {};
    }
    const qlib::ScopeGuard unlock([&fd] { flock(fd.get(), LOCK_UN); });
    Sample sample;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        return {std::nullopt, errno};
    }
    sample.present = true;
    sample.inode = st.st_ino;
    sample.size = st.st_size;
    sample.mtime = st.st_mtim;
    sample.text.resize(kProgressReadSize);
    const ssize_t got = pread(fd.get(), sample.text.data(), sample.text.size(), 0);
    if (got < 0) {
        return {std::nullopt, errno};
    }
    sample.text.resize(static_cast<size_t>(got));
    return {std::move(sample), 0};
}

bool IsRewrite(const Sample &before, const Sample &now) {
    return before.present != now.present || before.inode != now.inode || before.size != now.size ||
           before.mtime.tv_sec != now.mtime.tv_sec || before.mtime.tv_nsec != now.mtime.tv_nsec ||
           before.text != now.text;
}

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The stage is the character before the first colon, the value the integer
// between the first and the second colon.
std::optional<Progress> ParseProgress(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string_view number = text.substr(colon + 1);
    number = TrimBlanks(number.substr(0, number.find(':')));
    Progress progress{text[colon - 1], 0};
    const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), progress.value);
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    return progress;
}

// A negative value is the negated result code; "R:0" is the line of success.
bool IsFinal(const Progress &progress) {
    return progress.value < 0 || (progress.stage == kStageResult && progress.value == 0);
}

// An exit status holds codes up to 255; anything beyond is still a failure.
int ResultCode(const Progress &final_line) {
    return final_line.value < -255 ? 255 : static_cast<int>(-final_line.value);
}

std::string StageLabel(char letter) {
    const auto *found = std::find_if(kStageNames.begin(), kStageNames.end(),
                                     [letter](const StageName &stage) { return stage.letter == letter; });
    if (found != kStageNames.end()) {
        return std::string(found->name);
    }
    return std::string("stage-") + letter;
}

std::string_view ResultSentence(int code) {
    if (code < 0 || code >= static_cast<int>(kResultSentences.size())) {
        return kUnknownResultSentence;
    }
    return kResultSentences[static_cast<size_t>(code)];
}

// Text from the appliance's files, with control characters (escape
// sequences a terminal would obey) shown as '?'; tabs stay.
std::string Printable(std::string_view text) {
    std::string shown(text);
    for (char &c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

std::optional<std::string> ExtraMessage() {
    const int needed = QLIBCFileGetKeyValue(kMessageFile, "extramsg", nullptr, 0, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string value(static_cast<size_t>(needed), '\0');
    if (QLIBCFileGetKeyValue(kMessageFile, "extramsg", value.data(), needed, 0) != needed) {
        return std::nullopt;
    }
    value.resize(static_cast<size_t>(needed) - 1);
    return Printable(value);
}

std::optional<std::deque<std::string>> UpdateLogTail() {
    const qlib::UniqueFile in(std::fopen(platform::Resolve(kUpdateLogFile).c_str(), "r"));
    if (!in) {
        return std::nullopt;
    }
    std::deque<std::string> tail;
    qlib::LineReader reader(in.get());
    while (reader.Next()) {
        std::string_view line = reader.view();
        if (line.ends_with('\n')) {
            line.remove_suffix(1);
        }
        tail.push_back(Printable(line));
        if (tail.size() > kLogTailLines) {
            tail.pop_front();
        }
    }
    return tail;
}

// Shows the run as it goes: a bar redrawn in place on a terminal, a plain
// line per change otherwise.
class Display {
public:
    explicit Display(bool terminal) : terminal_(terminal) {}

    void Waiting() {
        if (terminal_) {
            Redraw("waiting for an update to start...");
        } else {
            std::fputs("progress-watch: waiting for an update to start\n", stderr);
        }
    }

    void Show(const Progress &progress) {
        // A failure line keeps the bar where its stage had got to.
        if (!IsFinal(progress)) {
            percent_ = static_cast<int>(std::clamp(progress.value, 0L, 100L));
        } else if (progress.stage != stage_) {
            percent_ = 0;
        }
        stage_ = progress.stage;
        if (!terminal_) {
            std::printf("stage=%s value=%ld\n", StageLabel(progress.stage).c_str(), progress.value);
            std::fflush(stdout);
            return;
        }
        if (!IsFinal(progress)) {
            Redraw(BarLine(progress.stage, std::to_string(percent_) + "%"));
        } else if (progress.value == 0) {
            Redraw(BarLine(progress.stage, "done", 100));
        } else {
            Redraw(BarLine(progress.stage, "failed"));
        }
    }

    // Leaves the bar's line so that what follows starts on a line of its own.
    void EndLine() {
        if (terminal_ && drawn_) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
            drawn_ = false;
        }
    }

private:
    std::string BarLine(char stage, const std::string &status, std::optional<int> percent = {}) const {
        const int shown = percent.value_or(percent_);
        const int filled = shown * kBarWidth / 100;
        std::string label = StageLabel(stage);
        label.resize(std::max<size_t>(label.size(), 9), ' ');
        return label + " [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(kBarWidth - filled), '-') + "] " + status;
    }

    void Redraw(const std::string &line) {
        // Back to the start of the line, draw, clear what an older line left.
        std::printf("\r%s\033[K", line.c_str());
        std::fflush(stdout);
        drawn_ = true;
    }

    bool terminal_;
    bool drawn_ = false;
    char stage_ = 0;
    int percent_ = 0;
};

void PrintResult(int code) {
    if (const char *word = UPDTResultWord(code)) {
        std::printf("result=%d word=%s\n", code, word);
    } else {
        std::printf("result=%d (no result word)\n", code);
    }
    std::printf("%.*s\n", static_cast<int>(ResultSentence(code).size()), ResultSentence(code).data());
    if (const std::optional<std::string> message = ExtraMessage()) {
        std::printf("extramsg: %s\n", message->c_str());
    }
    const std::optional<std::deque<std::string>> tail = UpdateLogTail();
    if (!tail) {
        std::printf("update log: none\n");
    } else {
        std::printf("update log, last lines:\n");
        for (const std::string &line : *tail) {
            std::printf("  %s\n", line.c_str());
        }
    }
    std::fflush(stdout);
}

class Watcher {
public:
    Watcher(const Options &options, Display &display)
        : options_(options), display_(display), path_(platform::Resolve(kProgressFile)) {}

    // Polls until the followed run ends (its result code), the deadline
    // passes, or the file cannot be read.
    int Run() {
        std::optional<Clock::time_point> deadline;
        if (options_.timeout_s) {
            deadline = Clock::now() + std::chrono::seconds(*options_.timeout_s);
        }
        for (;;) {
            const ReadResult read = ReadProgressFile(path_);
            if (read.error != 0) {
                display_.EndLine();
                std::fprintf(stderr, "progress-watch: cannot read %s: %s\n", path_.c_str(), std::strerror(read.error));
                return kExitToolFailure;
            }
            if (read.sample) {
                if (const std::optional<Progress> final_line = Consider(*read.sample)) {
                    display_.EndLine();
                    const int code = ResultCode(*final_line);
                    PrintResult(code);
                    return code;
                }
            }
            if (deadline && Clock::now() >= *deadline) {
                display_.EndLine();
                std::fprintf(stderr, "progress-watch: the update did not end within %d s\n", *options_.timeout_s);
                return kExitTimeout;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.interval_ms));
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    // Takes one sample into account; the final line once the run has ended.
    std::optional<Progress> Consider(const Sample &sample) {
        if (!baseline_) {
            baseline_ = sample;
            const std::optional<Progress> progress = ParseProgress(sample.text);
            following_ = !options_.from_now && progress && !IsFinal(*progress);
            if (!following_) {
                display_.Waiting();
            }
        } else if (!following_ && IsRewrite(*baseline_, sample)) {
            following_ = true;
        }
        if (!following_) {
            return std::nullopt;
        }
        const std::optional<Progress> progress = ParseProgress(sample.text);
        if (!progress) {
            return std::nullopt;
        }
        if (progress != shown_) {
            display_.Show(*progress);
            shown_ = progress;
        }
        return IsFinal(*progress) ? progress : std::nullopt;
    }

    const Options &options_;
    Display &display_;
    const std::string path_;
    std::optional<Sample> baseline_;
    bool following_ = false;
    std::optional<Progress> shown_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        return kExitToolFailure;
    }
    Display display(isatty(STDOUT_FILENO) == 1);
    Watcher watcher(*options, display);
    return watcher.Run();
}
