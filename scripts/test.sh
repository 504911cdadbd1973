#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the normal and the
# sanitizer (ASan + UBSan) trees and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

scripts/build.sh release
ctest --test-dir build --output-on-failure -j"$jobs"

scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "All tests passed (release and sanitizer builds)."
