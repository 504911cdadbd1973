#!/usr/bin/env bash
# Installs what the 32-bit ARM build and its emulated test run need, if any is
# missing: Debian's armhf cross compiler, the armhf libraries through
# multiarch, and qemu-user to run ARM programs on this machine. Only the ARM
# command runs this; the normal build needs none of it. Every package here is
# co-installable with its native twin, so the native build keeps working.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++-arm-linux-gnueabihf qemu-user-static
  libicu-dev:armhf libdb5.3:armhf libcrypt-dev:armhf libssl-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf libstdc++6:armhf
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# apt and dpkg may be held by another install for a while: wait and retry.
retry() {
  local attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if "$@"; then return 0; fi
    echo "retrying in 20 s: $*" >&2
    sleep 20
  done
  "$@"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo dpkg --add-architecture armhf
  fi
  retry $sudo apt-get update -qq
  retry $sudo apt-get install -y -qq "${missing[@]}"
fi

# Berkeley DB's development package is the exception: its armhf and native
# builds both own /usr/include/db.h, so installing one removes the other. The
# armhf headers (which differ from the native ones) are unpacked from the
# armhf package, of the installed runtime library's version, into build-arm/,
# where cmake/armhf-toolchain.cmake takes them; the library itself is the
# runtime package's libdb-5.3.so.
bdb_dir=build-arm/armhf-bdb
bdb_version=$(dpkg-query -W -f='${Version}' libdb5.3:armhf)
if [ "$(cat "$bdb_dir/version" 2>/dev/null)" != "$bdb_version" ]; then
  unpack=$(mktemp -d)
  trap 'rm -rf "$unpack"' EXIT
  # As root, apt downloads as its own user, which must be able to write here.
  if [ "$(id -u)" -eq 0 ]; then chown _apt "$unpack" 2>/dev/null || true; fi
  (cd "$unpack" && retry apt-get download -qq "libdb5.3-dev:armhf=$bdb_version")
  dpkg-deb -x "$unpack"/libdb5.3-dev_*_armhf.deb "$unpack/root"
  rm -rf "$bdb_dir"
  mkdir -p "$bdb_dir"
  cp -r "$unpack/root/usr/include" "$bdb_dir/include"
  echo "$bdb_version" > "$bdb_dir/version"
fi

# ARM programs started by the tests (the updater that a scenario runs, the
# tools a test starts) run through the kernel's binfmt_misc handler for ARM
# executables, qemu-user. Registered once per boot of this machine.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-arm" ]; then
  if [ ! -e "$binfmt/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  if [ ! -e "$binfmt/qemu-arm" ]; then
    $sudo sh -c "cat /usr/lib/binfmt.d/qemu-arm.conf > $binfmt/register"
  fi
fi
