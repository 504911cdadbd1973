// Key-value files: reading one key, setting one key and setting a batch of 50
// keys in a "quilinfo.conf" of 200, 2,000 and 20,000 key="value" lines, each
// side by side with the shell tools a script would use for the same work
// (grep -m1, sed -i, one sed -i with 50 expressions), run as child processes.
//
// Two reference rows bound the setters from below: rewriting the same bytes
// into a temporary file and renaming it over the target, once with fsync
// (what any crash-safe setter must do) and once without (what sed -i does).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qlib/file.h"
#include "qlib/hash.h"

namespace {

constexpr int kBatchSize = 50;
constexpr const char *kSettingsFormat = "%s=\"%s\"\n";

std::string KeyName(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "setting_%05d", i);
    return buf;
}

// Two values of the same length, so that every write changes the file
// without changing its size.
std::string ValueFor(int i, bool alternate) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s-value-%05d", alternate ? "new" : "old", i);
    return buf;
}

// A settings file of `keys` lines key="value", plus the comment header that
// real ones carry.
std::string SettingsText(int keys) {
    std::string text = "# system settings\n";
    for (int i = 0; i < keys; ++i) {
        text += KeyName(i) + "=\"" + ValueFor(i, false) + "\"\n";
    }
    return text;
}

// The keys the batch sets: 50 existing keys spread evenly over the file.
std::vector<int> BatchKeys(int keys) {
    std::vector<int> picked;
    for (int i = 0; i < kBatchSize; ++i) {
        picked.push_back(static_cast<int>((static_cast<long>(i) * keys) / kBatchSize + keys / (2 * kBatchSize)));
    }
    return picked;
}

// One scratch directory with a fresh settings file for one benchmark.
struct Fixture {
    explicit Fixture(int keys) : dir("kvbench"), file(dir.Path("quilinfo.conf")), keys(keys) {
        bench::WriteFile(file, SettingsText(keys));
    }
    bench::ScratchDir dir;
    std::string file;
    int keys;
    int target() const { return keys - 1; }  // the last key: a full scan
};

void KeyCountArgs(benchmark::internal::Benchmark *b) {
    b->Arg(200)->Arg(2000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// --- get one key -----------------------------------------------------------

void BM_GetQlib(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::string key = KeyName(fx.target());
    const std::string expected = ValueFor(fx.target(), false);
    char value[128];
    for (auto _ : state) {
        const int n = QLIBCFileGetKeyValue(fx.file.c_str(), key.c_str(), value, sizeof value, 0);
        benchmark::DoNotOptimize(n);
        if (n != static_cast<int>(expected.size()) + 1) {
            state.SkipWithError("QLIBCFileGetKeyValue did not find the key");
            break;
        }
    }
}
BENCHMARK(BM_GetQlib)->Name("kv_get/qlib")->Apply(KeyCountArgs);

void BM_GetGrep(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::string key = KeyName(fx.target());
    const std::vector<std::string> argv{"grep", "-m1", "^" + key + "=", fx.file};
    for (auto _ : state) {
        const bench::ChildResult r = bench::Run(argv, bench::Output::kCapture);
        if (!bench::Succeeded(r) || r.output.empty()) {
            state.SkipWithError("grep did not find the key");
            break;
        }
    }
}
BENCHMARK(BM_GetGrep)->Name("kv_get/grep")->Apply(KeyCountArgs);

// --- set one key -----------------------------------------------------------

void BM_SetQlib(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::string key = KeyName(fx.target());
    const std::string values[2] = {ValueFor(fx.target(), true), ValueFor(fx.target(), false)};
    int round = 0;
    for (auto _ : state) {
        const std::string &value = values[round++ & 1];
        if (QLIBCFileSetKeyValue(fx.file.c_str(), key.c_str(), value.c_str(), kSettingsFormat) != 1) {
            state.SkipWithError("QLIBCFileSetKeyValue failed");
            break;
        }
    }
}
BENCHMARK(BM_SetQlib)->Name("kv_set/qlib")->Apply(KeyCountArgs);

std::string SedExpression(int i, bool alternate) {
    const std::string key = KeyName(i);
    return "s/^" + key + "=.*/" + key + "=\"" + ValueFor(i, alternate) + "\"/";
}

void BM_SetSed(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::vector<std::string> argv[2] = {
        {"sed", "-i", SedExpression(fx.target(), true), fx.file},
        {"sed", "-i", SedExpression(fx.target(), false), fx.file},
    };
    int round = 0;
    for (auto _ : state) {
        if (!bench::Succeeded(bench::Run(argv[round++ & 1]))) {
            state.SkipWithError("sed -i failed");
            break;
        }
    }
}
BENCHMARK(BM_SetSed)->Name("kv_set/sed")->Apply(KeyCountArgs);

// The least a setter that replaces the file does: the file's bytes into a
// temporary file beside it, optionally synced, renamed over the target.
void RewriteFloor(benchmark::State &state, bool sync) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::string content = bench::ReadFile(fx.file);
    for (auto _ : state) {
        std::string temp = fx.file + ".XXXXXX";
        const int fd = mkstemp(temp.data());
        const bool ok = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                        (!sync || fsync(fd) == 0);
        if (fd >= 0) {
            close(fd);
        }
        if (!ok || std::rename(temp.c_str(), fx.file.c_str()) != 0) {
            unlink(temp.c_str());
            state.SkipWithError("rewrite failed");
            break;
        }
    }
}
void BM_RewriteFsync(benchmark::State &state) { RewriteFloor(state, true); }
void BM_RewriteNoSync(benchmark::State &state) { RewriteFloor(state, false); }
BENCHMARK(BM_RewriteFsync)->Name("kv_set/rewrite_fsync")->Apply(KeyCountArgs);
BENCHMARK(BM_RewriteNoSync)->Name("kv_set/rewrite_nosync")->Apply(KeyCountArgs);

// --- set a batch of 50 keys ------------------------------------------------

void BM_SetKeysQlib(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    const std::vector<int> picked = BatchKeys(fx.keys);
    std::vector<std::string> keys;
    std::vector<std::string> values[2];
    for (const int i : picked) {
        keys.push_back(KeyName(i));
        values[0].push_back(ValueFor(i, true));
        values[1].push_back(ValueFor(i, false));
    }
    int round = 0;
    for (auto _ : state) {
        const std::vector<std::string> &these = values[round++ & 1];
        QLIBSZHASH *set = QLIBCSzHashAlloc(1024);
        bool ok = set != nullptr;
        for (size_t k = 0; ok && k < keys.size(); ++k) {
            ok = QLIBCSzHashSetValue(&set, keys[k].c_str(), these[k].c_str()) >= 0;
        }
        const int written = ok ? QLIBCFileSetKeys(fx.file.c_str(), set, nullptr, kSettingsFormat) : -1;
        QLIBCSzHashFree(set);
        if (written != kBatchSize) {
            state.SkipWithError("QLIBCFileSetKeys failed");
            break;
        }
    }
}
BENCHMARK(BM_SetKeysQlib)->Name("kv_set50/qlib")->Apply(KeyCountArgs);

void BM_SetKeysSed(benchmark::State &state) {
    const Fixture fx(static_cast<int>(state.range(0)));
    std::vector<std::string> argv[2];
    for (int round = 0; round < 2; ++round) {
        argv[round] = {"sed", "-i"};
        for (const int i : BatchKeys(fx.keys)) {
            argv[round].push_back("-e");
            argv[round].push_back(SedExpression(i, round == 0));
        }
        argv[round].push_back(fx.file);
    }
    int round = 0;
    for (auto _ : state) {
        if (!bench::Succeeded(bench::Run(argv[round++ & 1]))) {
            state.SkipWithError("sed -i failed");
            break;
        }
    }
}
BENCHMARK(BM_SetKeysSed)->Name("kv_set50/sed")->Apply(KeyCountArgs);

}  // namespace

BENCHMARK_MAIN();
