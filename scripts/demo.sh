#!/usr/bin/env bash
# The demo: three updates on simulated appliances, watched as a user interface
# would watch them.
#   1. an eight-partition flash appliance updated to a newer release,
#   2. a USB-boot appliance updated the same way (needs root to loop-mount),
#   3. an update meant for another model, refused before anything is touched.
# The appliances stay in demo/ afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh
scripts/build.sh release > /dev/null

bin=$top/build
simctl=$bin/sim/simctl
updater=$bin/updater/updater
watch=$bin/tools/progress-watch
demo=$top/demo

title() { printf '\n\033[1m== %s ==\033[0m\n' "$*"; }

# Unmount and remove what an earlier demo left.
if [ -d "$demo" ]; then
  for dir in "$demo"/*/; do [ -d "$dir" ] && "$simctl" unmount "$dir" > /dev/null 2>&1 || true; done
  rm -rf "$demo"
fi
mkdir -p "$demo"

# before/after table from two listings of "simctl partitions": flash
# partitions (device, name, start, size, data length, crc) or the files of a
# boot partition (file, size, crc).
compare() {
  awk '
    FNR == 2 { boot = ($1 == "file") }
    FNR <= 2 { next }
    boot { key = $1; row = sprintf("%-16s %-11s", $1, $2) }
    !boot {
      key = $2; for (i = 3; i <= NF - 4; i++) key = key " " $i
      row = sprintf("%-16s %-11s %-11s %-11s", key, $(NF-3), $(NF-2), $(NF-1))
    }
    NR == FNR { before[key] = $NF; next }
    { printf "%s %-11s -> %-11s %s\n", row, before[key], $NF, (before[key] == $NF ? "unchanged" : "rewritten") }
  ' "$1" "$2"
}

# run_update NAME: runs the package's updater on the appliance with the
# watcher showing its progress; prints the watcher's verdict.
run_update() {
  local app=$1
  "$watch" --root "$app" --from-now --timeout 300 &
  local watcher=$!
  sleep 0.3
  set +e
  UPDATER_ROOT="$app" "$app/volume1/upd@te/updater" > "$app/updater.out" 2>&1
  local status=$?
  wait "$watcher"
  set -e
  echo "updater exit status: $status"
}

title "1. Flash appliance (eight partitions): QFM 4.0 build 2200 -> build 2300"
flash=$demo/flash-appliance
"$simctl" appliance "$flash" --model eight > /dev/null
"$simctl" package "$flash/volume1/upd@te" --model eight --build 2300 --updater "$updater" > /dev/null
"$simctl" partitions "$flash" > "$demo/flash-before.txt"
run_update "$flash"
"$simctl" partitions "$flash" > "$demo/flash-after.txt"
echo "partition        start       size        data len    checksum before -> after"
compare "$demo/flash-before.txt" "$demo/flash-after.txt"

title "2. USB-boot appliance: boot images replaced on the boot partition"
usb=$demo/usb-appliance
if [ "$(id -u)" -eq 0 ]; then
  "$simctl" appliance "$usb" --model usb > /dev/null
  "$simctl" package "$usb/volume1/upd@te" --model usb --build 2300 --updater "$updater" > /dev/null
  "$simctl" partitions "$usb" > "$demo/usb-before.txt"
  # The boot partition is loop-mounted for real: in a mount namespace of its own.
  unshare --mount --propagation private bash -c "$(declare -f run_update); watch='$watch'; run_update '$usb'"
  "$simctl" partitions "$usb" > "$demo/usb-after.txt"
  echo "boot file        size        checksum before -> after"
  compare "$demo/usb-before.txt" "$demo/usb-after.txt"
else
  echo "skipped: mounting the boot partition image needs root"
fi

title "3. An update for another model is refused before anything is touched"
other=$demo/refused-appliance
"$simctl" appliance "$other" --model eight > /dev/null
"$simctl" package "$other/volume1/upd@te" --model eight --unique quil_other_model --updater "$updater" > /dev/null
"$simctl" partitions "$other" > "$demo/refused-before.txt"
run_update "$other"
"$simctl" partitions "$other" > "$demo/refused-after.txt"
if cmp -s "$demo/refused-before.txt" "$demo/refused-after.txt"; then echo "flash unchanged"; fi

title "The appliances are in $demo"
echo "Run one yourself:  UPDATER_ROOT=$flash $flash/volume1/upd@te/updater -h"
echo "Look at its flash: $bin/tools/fis-list --root $flash /dev/mtd7"
