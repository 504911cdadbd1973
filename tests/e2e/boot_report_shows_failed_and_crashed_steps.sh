# The report of simctl boot is made from the runner's line per step and the
# updater's exit: a step that returns -1 is listed as failed even when its own
# log line does not say so, and an updater that dies in a step (here killed
# with SIGSEGV by a program the step runs) is reported as a crash, with the
# steps that finished, the step that started and never finished and what the
# updater wrote on standard error (a sanitizer's message in a sanitizer
# build); the steps after it are not listed as run.
source "$(dirname "$0")/lib.bash"
ulimit -c 0

PREVIOUS=1499

boot() {
    set +e
    "$SIMCTL_BIN" boot "$APP" --previous-build "$PREVIOUS" --updater "$UPDATER_BIN" > "$E2E_WORK/boot.out" 2>&1
    STATUS=$?
    set -e
}
# report_section EVENT: the report's lines of one event.
report_section() {
    awk -v e="$1:" '$1 == e { on = 1; print; next } /^[a-z_]+: / { on = 0 } on' "$E2E_WORK/boot.out"
}
# block EVENT TITLE: the indented lines under TITLE in one event's report.
block() {
    report_section "$1" | awk -v t="  $2:" 'index($0, t) == 1 { on = 1; next } /^  [a-z]/ { on = 0 } on'
}

# A failing step whose log line has no word of failure: the fan mode of a
# model without the dual fan mode cannot be handed to the event daemon,
# which does not run.
appliance app --model eight "${SMALL_FLASH[@]}" --config "$PREVIOUS"
set_key etc.defaults/quilinfo.conf support_fan_adjust_dual_mode no
boot
expect_status 1
report_section before_service_start | grep -qx 'before_service_start: exit 255 (a step failed)' ||
    fail "the failing event: $(cat "$E2E_WORK/boot.out")"
block before_service_start 'failed steps' | grep -qx '    UpdateDefaultFanSpeedType: result -1' ||
    fail "the failed step is not listed: $(cat "$E2E_WORK/boot.out")"
! block before_service_start 'failures in the system log' | grep -q UpdateDefaultFanSpeedType ||
    fail "the step's own line says it failed: the report does not rest on the step list alone"
block before_service_start 'steps run' | grep -qx '    UpdateDefaultFanSpeedType: result -1' ||
    fail "the step is not listed with its result"
grep -qx 'before_network_start: exit 0' "$E2E_WORK/boot.out" || fail "an event without failure: $(cat "$E2E_WORK/boot.out")"

# A crash: the database's start script, run by the media database step,
# kills the updater that runs it.
appliance crash --model eight "${SMALL_FLASH[@]}" --config "$PREVIOUS"
mkdir -p "$APP/var/database/pgsql"
updater_path=$(readlink -f "$UPDATER_BIN")
# The updater is known by its program file or, when an emulator runs it (its
# program file is then the emulator's), by a word of its command line.
cat > "$APP/usr/quil/etc/rc.d/S20pgsql.sh" <<SH
#!/bin/sh
# Kills the updater that ran this script, as a crash in the step would end it.
updater=$(printf '%q' "$updater_path")
given=$(printf '%q' "$UPDATER_BIN")
pid=\$PPID
while [ "\$pid" -gt 1 ]; do
    if [ "\$(readlink /proc/\$pid/exe)" = "\$updater" ] ||
        tr '\\0' '\\n' < /proc/\$pid/cmdline | grep -qxF -e "\$updater" -e "\$given"; then
        kill -SEGV "\$pid"
        exit 0
    fi
    pid=\$(sed 's/.*) //' /proc/\$pid/stat | cut -d' ' -f2)
done
exit 1
SH
chmod 0755 "$APP/usr/quil/etc/rc.d/S20pgsql.sh"
boot
expect_status 1
event=$(report_section before_service_start | head -n 1)
[[ "$event" =~ ^before_service_start:\ (killed\ by\ signal\ [0-9]+\ \(.*\)|exit\ [0-9]+)\ \(crashed\)$ ]] ||
    fail "the crash is not reported: $(cat "$E2E_WORK/boot.out")"
report_section before_service_start | grep -qx '  started, never finished: UpdateDropMediaDB' ||
    fail "the step that never finished: $(cat "$E2E_WORK/boot.out")"
steps=$(block before_service_start 'steps run')
grep -qx '    UpdateDefaultFanSpeedType: result [0-9-]*' <<< "$steps" || fail "the steps before the crash: $steps"
! grep -qE '^    (UpdateDropMediaDB|UpdateBackupPgSqlDB|UpdateAddAdminGroup|UpdateMigrateISCSIConf):' <<< "$steps" ||
    fail "steps listed as run after the crash: $steps"
# The steps listed are exactly those with a result line in the system log.
[ "$(grep -c ' step .* result ' "$APP/var/log/messages" | tr -d ' ')" -ge "$(grep -c . <<< "$steps")" ] ||
    fail "more steps listed than ran"
if [[ "$event" == *"exit "* ]]; then
    # A sanitizer caught the signal: its message is in the report.
    block before_service_start 'standard error' | grep -q 'Sanitizer' ||
        fail "the sanitizer's message is lost: $(cat "$E2E_WORK/boot.out")"
fi
grep -qx 'before_scemd_start: exit 0' "$E2E_WORK/boot.out" || fail "the events before the crash"
