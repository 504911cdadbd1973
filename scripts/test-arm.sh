#!/usr/bin/env bash
# The test suite on the appliance's processor: installs what is missing (the
# armhf cross compiler and libraries, qemu-user), cross-builds the normal tree
# for 32-bit ARM into build-arm/ and runs every test there under emulation.
# Unit tests and scenarios run the ARM programs: the updater, the tools and
# simctl alike.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/setup-arm.sh

flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake)
if command -v ccache > /dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=${UPDATER_JOBS:-$(nproc)}
# A tree configured while pkg-config still named the machine's own libraries
# keeps the machine's OpenSSL in its cache: that one is looked up again.
cache=build-arm/CMakeCache.txt
if [ -f "$cache" ] && ! grep -q '^OPENSSL_CRYPTO_LIBRARY:FILEPATH=/usr/lib/arm-linux-gnueabihf/' "$cache"; then
  flags+=(-U 'OPENSSL_*' -U '_OPENSSL_*' -U 'pkgcfg_lib__OPENSSL_*')
fi

cmake -S . -B build-arm -G Ninja "${flags[@]}" > /dev/null
cmake --build build-arm -j"$jobs"
ctest --test-dir build-arm --output-on-failure -j"$jobs"

echo "All tests passed (32-bit ARM build under qemu-user)."
