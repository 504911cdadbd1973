# An appliance of build 552 with FIFOs where the rsync secrets, the SNMP
# daemon's settings and the password file should be is updated and then
# booted: no open waits for a writer that never comes. The update and every
# boot event finish (each run under a time limit, so that a hang fails the
# scenario instead of stopping it), the steps that meet a FIFO fail and log
# that it is not a regular file, the other steps still run, and the FIFOs are
# left where they are.
source "$(dirname "$0")/lib.bash"

NEW_BUILD=2700
SECONDS_ALLOWED=300
FIFOS=(etc/rsyncd.secrets usr/quil/etc/snmpd.conf etc/passwd)

appliance app --model eight "${SMALL_FLASH[@]}" --build 552 --config 552
cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
package --model eight "${SMALL_FLASH[@]}" --build "$NEW_BUILD"
for fifo in "${FIFOS[@]}"; do
    rm -f "$APP/$fifo"
    mkfifo "$APP/$fifo"
done

# The update, with the configuration upgrade at its end.
set +e
UPDATER_ROOT="$APP" timeout "$SECONDS_ALLOWED" "$UPD/updater" > "$E2E_WORK/updater.out" 2>&1
STATUS=$?
set -e
[ "$STATUS" -ne 124 ] || fail "the update hung"
expect_status 0
expect_syslog "Original version number before upgrade: 552, event: all"

# The boot: the four events, each one run to its end.
set +e
timeout "$SECONDS_ALLOWED" "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
    > "$E2E_WORK/boot.txt" 2>&1
boot_status=$?
set -e
[ "$boot_status" -ne 124 ] || fail "the boot hung: $(cat "$E2E_WORK/boot.txt")"
for event in before_network_start before_space_assemble before_scemd_start before_service_start; do
    E2E_CASE=$event
    grep -q "^$event: exit" "$E2E_WORK/boot.txt" || fail "the event did not end: $(cat "$E2E_WORK/boot.txt")"
done
E2E_CASE=

# Each refusal is logged with what the path is, by the steps that read the
# files; the steps after them still ran.
expect_syslog "fail to open [/etc/rsyncd.secrets]! it is not a regular file"
expect_syslog "UpdateRsyncdSecrets, err=-1"
expect_syslog "Open rsyncd.secrets Fail!!! it is not a regular file"
expect_syslog "/etc/passwd is not a regular file"
expect_syslog "read [/usr/quil/etc/snmpd.conf] failed: it is not a regular file"
expect_syslog "/usr/quil/etc/snmpd.conf is not a regular file"
expect_syslog "UpdateSNMPConfigforIPv6, err=-1"
grep -q "^before_service_start: exit 255" "$E2E_WORK/boot.txt" || fail "the failed steps are not reported"
[ "$(grep -c 'UpdateSmmspGroup, err=' "$APP/var/log/messages")" -ge 1 ] || fail "the steps after the refusals did not run"

for fifo in "${FIFOS[@]}"; do
    E2E_CASE=$fifo
    [ -p "$APP/$fifo" ] || fail "the FIFO was replaced"
done
