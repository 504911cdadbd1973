#!/usr/bin/env bash
# The demo: three updates on simulated appliances, watched as a user interface
# would watch them.
#   1. an eight-partition flash appliance updated to a newer release,
#   2. a USB-boot appliance updated the same way (needs root to loop-mount),
#   3. an update meant for another model, refused before anything is touched,
#      and a signed update whose kernel image was changed after signing,
#      refused before anything is parsed or run,
#   4. an appliance of an old release (build 552) updated and then booted: its
#      configuration files upgraded, and a second boot that changes nothing.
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

title "3. Refused before anything is touched: another model's update, a tampered package"
other=$demo/refused-appliance
"$simctl" appliance "$other" --model eight > /dev/null
"$simctl" package "$other/volume1/upd@te" --model eight --unique quil_other_model --updater "$updater" > /dev/null
"$simctl" partitions "$other" > "$demo/refused-before.txt"
run_update "$other"
"$simctl" partitions "$other" > "$demo/refused-after.txt"
if cmp -s "$demo/refused-before.txt" "$demo/refused-after.txt"; then echo "flash unchanged"; fi

echo "-- a signed package (development CA of the simulator) whose zImage was changed after signing"
tampered=$demo/tampered-appliance
"$simctl" appliance "$tampered" --model eight > /dev/null
"$simctl" package "$tampered/volume1/upd@te" --model eight --updater "$updater" > /dev/null
printf 'X' | dd of="$tampered/volume1/upd@te/zImage" bs=1 seek=4096 conv=notrunc status=none
"$simctl" partitions "$tampered" > "$demo/tampered-before.txt"
run_update "$tampered"
"$simctl" partitions "$tampered" > "$demo/tampered-after.txt"
if cmp -s "$demo/tampered-before.txt" "$demo/tampered-after.txt"; then echo "flash unchanged"; fi

title "4. An appliance of build 552 updated, then booted: its configuration upgraded"
old=$demo/old-appliance
database=()
if [ "$(id -u)" -eq 0 ] && [ -x /usr/lib/postgresql/15/bin/initdb ]; then database=(--database); fi
"$simctl" appliance "$old" --model eight --build 552 --config 552 "${database[@]}" > /dev/null
cp "$old/etc.defaults/VERSION" "$demo/previous.VERSION"
"$simctl" package "$old/volume1/upd@te" --model eight --build 2300 --updater "$updater" > /dev/null

# facts APP: one line per thing the upgrade converts, as a user would look.
facts() {
  local app=$1 info=$1/etc/quilinfo.conf
  key() { grep -m1 "^$1=" "$info" | cut -d= -f2- | tr -d '"'; }
  printf '%-34s %s\n' "accounts in /etc/passwd" "$(grep -c . "$app/etc/passwd")"
  printf '%-34s %s\n' "groups in /etc/group" "$(grep -c . "$app/etc/group")"
  printf '%-34s %s\n' "application privileges" \
    "$( [ -f "$app/etc/quilappprivilege.conf" ] && echo "$(grep -c . "$app/etc/quilappprivilege.conf") lines" || echo none)"
  printf '%-34s %s\n' "rsync secrets file" \
    "$(awk -F'|' 'NR == 1 { print (length($2) % 4 == 0 && $2 ~ /^[A-Za-z0-9+\/]+=*$/) ? "secrets stored encoded" : "secrets stored in the clear" }' "$app/etc/rsyncd.secrets")"
  printf '%-34s %s\n' "local backup tasks" \
    "$( [ -f "$app/etc/quillocalbkp.conf" ] && grep -c '^\[' "$app/etc/quillocalbkp.conf" || echo 0)"
  printf '%-34s %s\n' "iSCSI target file" \
    "$( [ -f "$app/etc/iscsitrg.conf" ] && echo "old form (/etc/iscsitrg.conf)" || echo "new form")"
  printf '%-34s %s\n' "crontab lines" "$(grep -c . "$app/etc/crontab")"
  printf '%-34s %s\n' "time zone" "$(key timezone)"
  printf '%-34s %s\n' "time client switch" \
    "$(grep -o '^run_ntp[a-z_]*' "$info" | head -1)"
  printf '%-34s %s\n' "blocked addresses (bytes)" "$(stat -c %s "$app/etc/quilIPs.deny" 2> /dev/null || echo 0)"
  printf '%-34s %s\n' "database directory" \
    "$( [ -L "$app/var/database/pgsql" ] && echo "moved to a data volume" || { [ -d "$app/var/database/pgsql" ] && echo "on the system partition" || echo none; })"
}

facts "$old" > "$demo/old-before.txt"
echo "-- the update (flash rewritten; at its end the configuration upgrade runs with event all)"
run_update "$old"
echo "-- the first boot of the new release"
"$simctl" boot "$old" --previous "$demo/previous.VERSION" --updater "$updater" > "$demo/old-boot1.txt" ||
  echo "(a step failed or the updater crashed: see the failed steps in $demo/old-boot1.txt)"
grep -E '^[a-z_]+: ' "$demo/old-boot1.txt"
echo "(every event exits 0: each step's work is done, by this boot or by the update's own run;"
echo " per-event report with each step's result and the files it changed: $demo/old-boot1.txt)"
facts "$old" > "$demo/old-after.txt"
echo
printf '%-34s %-30s %s\n' "" "before" "after"
paste -d'|' "$demo/old-before.txt" "$demo/old-after.txt" |
  awk -F'|' '{ name = substr($1, 1, 34); printf "%-34s %-30s %s\n", name, substr($1, 36), substr($2, 36) }'
echo "-- the second boot: nothing left to convert"
"$simctl" boot "$old" --previous "$demo/previous.VERSION" --updater "$updater" > "$demo/old-boot2.txt" ||
  echo "(a step failed or the updater crashed: see the failed steps in $demo/old-boot2.txt)"
grep -E '^[a-z_]+: ' "$demo/old-boot2.txt"
# What a second boot redoes on purpose: the automatic-update job's random
# time in the crontab, the database dumps (made at every boot) and the
# database server's own files (it is started and stopped).
redone='^    [~+-](/etc/crontab|/volume1/\.@pgsql_upgrade/.*|/volume1/@database/pgsql/.*)$'
changed=$(grep -E '^    [~+-]/' "$demo/old-boot2.txt" | grep -cvE "$redone" || true)
echo "configuration files changed by the second boot: $changed"
echo "(redone on purpose: the automatic-update time, the database dumps and the server's own files;"
echo " report: $demo/old-boot2.txt)"
if [ ${#database[@]} -gt 0 ]; then "$old/usr/quil/etc/rc.d/S20pgsql.sh" stop > /dev/null 2>&1 || true; fi

title "The appliances are in $demo"
echo "Run one yourself:  UPDATER_ROOT=$flash $flash/volume1/upd@te/updater -h"
echo "Look at its flash: $bin/tools/fis-list --root $flash /dev/mtd7"
