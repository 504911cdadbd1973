#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, if any
# is missing. Needs root (or sudo) and a reachable package mirror only then.
#
#   scripts/setup.sh [PACKAGE...]   # PACKAGEs: what a caller needs besides
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libdb5.3-dev libcrypt-dev
  # Digests and signatures of update packages (libcrypto), and the command
  # line that the tests make their keys, certificates and signatures with.
  libssl-dev openssl
  xz-utils busybox e2fsprogs dosfstools mtools fdisk util-linux tmux
  # Real programs that read what the configuration upgrade writes, and the
  # database server of the simulated appliance.
  db5.3-util samba-common-bin passwd php-cli postgresql-15 snmpd ntpsec tzdata
  # A cron time-field parser that runs without a daemon (crontab lines).
  python3-croniter
  "$@"
)

# Libraries are wanted for this machine's own architecture: a library of
# another architecture (a cross build's) does not count.
native_libraries=(libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libdb5.3-dev libcrypt-dev libssl-dev)
arch=$(dpkg --print-architecture)

missing=()
for p in "${packages[@]}"; do
  for lib in "${native_libraries[@]}"; do
    if [ "$p" = "$lib" ]; then p="$p:$arch"; fi
  done
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}"
fi
