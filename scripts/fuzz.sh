#!/usr/bin/env bash
# Fuzzes every parser of outside data with libFuzzer:
#
#   scripts/fuzz.sh [SECONDS]      (default 60 seconds per harness)
#
# Builds the harnesses of fuzz/ with clang (-fsanitize=fuzzer,address,
# undefined) in the tree build-fuzz, runs each for SECONDS on a working copy
# of its seed corpus (build-fuzz/corpus/NAME; new inputs that libFuzzer finds
# stay there, the committed seeds in fuzz/corpus are not changed), and prints
# the executions and the crashes per harness. Crash inputs are kept in
# build-fuzz/crashes/NAME/. Exits 1 when a harness crashed.
#
# The normal test suite needs none of this: it replays every committed seed
# through its harness (the tests fuzz.NAME).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
    echo "$0: clang is missing (Debian: clang libclang-rt-14-dev)" >&2
    exit 2
fi

launcher=()
if command -v ccache > /dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DUPDATER_FUZZ=ON -DUPDATER_TESTS=OFF "${launcher[@]}" > /dev/null

harnesses=$(sed -n 's/^set(fuzz_harnesses \(.*\))$/\1/p' fuzz/CMakeLists.txt)
targets=()
for name in $harnesses; do
    targets+=("fuzz_$name")
done
cmake --build build-fuzz --target "${targets[@]}"

status=0
printf '%-16s %12s %8s %s\n' harness executions crashes "corpus (seeds -> now)"
for name in $harnesses; do
    corpus="build-fuzz/corpus/$name"
    crashes="build-fuzz/crashes/$name"
    mkdir -p "$corpus" "$crashes"
    cp -n fuzz/corpus/"$name"/* "$corpus"/ 2> /dev/null || true
    seeds=$(find "fuzz/corpus/$name" -type f | wc -l)
    log="build-fuzz/$name.log"
    set +e
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$crashes/" "$corpus" > "$log" 2>&1
    rc=$?
    set -e
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(find "$crashes" -type f | wc -l)
    printf '%-16s %12s %8s %s -> %s\n' "$name" "${executions:-?}" "$found" "$seeds" "$(find "$corpus" -type f | wc -l)"
    if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
        status=1
        echo "  $name: exit $rc, see $log and $crashes/" >&2
    fi
done
exit $status
