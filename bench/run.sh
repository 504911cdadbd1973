#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/ with -DUPDATER_BENCH=ON), runs
# them all, prints the table of bench/README.md and draws the scaling curve of
# the boot with real work into bench/scaling.png.
#
#   bash bench/run.sh            # REPS=9 bash bench/run.sh for more repetitions
#   FILTER=flash bash bench/run.sh   # only the benchmarks whose names match
#
# Every figure is the median of REPS repetitions (default 7); each of our
# benchmarks runs in the same program run as its floor, their repetitions
# randomly interleaved, so that the ratios hold on a shared, noisy machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
reps="${REPS:-7}"
filter="${FILTER:-.}"
results="$build/results"

# Besides the build's packages: python3 formats the table, GNU time measures
# peak memory, gnuplot draws the scaling curve.
bash "$root/scripts/setup.sh" python3 time gnuplot-nox

# GCC 12 at -O3 reports -Wrestrict on some std::string concatenations where
# no overlap can happen (a known false positive of that release); it stays a
# warning here, every other warning an error. The normal build (-O2) has none.
flags=(-DCMAKE_BUILD_TYPE=Release -DUPDATER_BENCH=ON -DUPDATER_TESTS=OFF "-DCMAKE_CXX_FLAGS=-Wno-error=restrict")
# The compiler cache that scripts/build.sh uses, where one is installed.
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$build" -j2 --target bench_kv_files bench_processes

# The files under test live on the project's own disk, not on a tmpfs: the
# cost of fsync is part of what is measured.
export BENCH_DIR="$build/bench-data"
rm -rf "$BENCH_DIR" "$results"
mkdir -p "$BENCH_DIR" "$results"
export BENCH_DISK="$(df -PT "$BENCH_DIR" | awk 'NR == 2 { print $2 " on " $1 }')"

run() {
  local name=$1
  shift
  echo "== $name" >&2
  "$@" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_filter="$filter" \
    --benchmark_out="$results/$name.json" --benchmark_out_format=json >"$results/$name.txt"
}

run processes "$build/bench/bench_processes"
run kv_files "$build/bench/bench_kv_files"

# A program whose benchmarks the filter leaves out writes no results (or an
# empty file).
jsons=()
for json in "$results/processes.json" "$results/kv_files.json"; do
  if [[ -s $json ]]; then
    jsons+=("$json")
  fi
done
python3 "$root/bench/table.py" --scaling-data "$results/scaling.dat" "${jsons[@]}" | tee "$results/table.md"

# The scaling curve, when the run measured the boot with real work at more
# than one size (the filter may leave sizes out).
if [[ $(wc -l <"$results/scaling.dat") -ge 2 ]]; then
  gnuplot -e "data='$results/scaling.dat'; output='$root/bench/scaling.png'" "$root/bench/plot_scaling.gp"
  echo "Scaling curve: bench/scaling.png" >&2
fi
