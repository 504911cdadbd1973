# An appliance of an old release whose "/etc" is read-only (a read-only bind
# mount) boots: no step waits on a failure that cannot pass. Every event
# ends, the boot is over well within its bound (the timeout below ends a
# waiting boot and fails the scenario), the old FTP deny list fails to enter
# the block list at its first try (all its addresses go in one rewrite of the
# list, which fails once), every address is reported as not added with its
# own logged line, and "/etc" holds what it held.
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

appliance app --model eight "${SMALL_FLASH[@]}" --build 600 --config 600
cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
# The deny list's addresses (the FTP server's and the others'), each of which
# the upgrade adds to the block list.
addresses=$(grep -cE '^[a-z]+: ' "$APP/etc/hosts.deny")
grep -q '^ftpd: ' "$APP/etc/hosts.deny" || fail "the old release has no FTP deny list"
etc_state() { (cd "$APP/etc" && find . -type f -exec md5sum {} + | sort); }
before=$(etc_state)

mount --bind "$APP/etc" "$APP/etc"
mount -o remount,bind,ro "$APP/etc"
if touch "$APP/etc/.probe" 2> /dev/null; then
    umount "$APP/etc"
    fail "/etc of the appliance is writable"
fi
set +e
timeout 120 "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
    > "$E2E_WORK/boot.txt" 2>&1
status=$?
set -e
umount "$APP/etc"
[ "$status" -ne 124 ] || fail "the boot did not end within 120 s: $(tail -n 5 "$E2E_WORK/boot.txt")"

for event in before_network_start before_space_assemble before_scemd_start before_service_start; do
    grep -q "^$event: exit " "$E2E_WORK/boot.txt" || fail "$event did not run: $(cat "$E2E_WORK/boot.txt")"
done
# The one addition of all the addresses fails at once, each address is
# reported with its own line, and none waits out the block list's tries.
failed=$(grep -c 'Fail to open \[/etc/quilIPs.deny.tmp\], errno=\[30/Read-only file system\]' "$APP/var/log/messages" || true)
[ "$failed" -eq 1 ] || fail "$failed failed additions logged for $addresses addresses in one rewrite"
refused=$(grep -c 'QUILAutoBlockIPAdd() failed!! szIP=' "$APP/var/log/messages" || true)
[ "$refused" -eq "$addresses" ] || fail "$refused of $addresses addresses reported as not added"
grep -q 'UpdateConvertFTPBlockIP' "$E2E_WORK/boot.txt" || fail "the FTP deny list step did not run"
! grep -q 'exceeds try count' "$APP/var/log/messages" || fail "a block list was tried again: $(grep 'exceeds try count' "$APP/var/log/messages" | head -n 1)"
# The failures are in the report, and "/etc" is as it was.
grep -q 'failures in the system log:' "$E2E_WORK/boot.txt" || fail "no failure reported"
[ "$before" = "$(etc_state)" ] || fail "a file of the read-only /etc changed"
[ ! -e "$APP/etc/quilIPs.deny.tmp" ] || fail "the block list's working file was made"
