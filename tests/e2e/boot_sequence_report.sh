# The boot sequence of a simulated appliance (simctl boot): the four events
# in the order the boot scripts reach them, each a real `updater -c` run,
# with the steps that ran, the files that changed and the failures of each.
# A failing step fails its event but not the events after it; a second boot
# of a converted appliance changes no file.
source "$(dirname "$0")/lib.bash"

# The appliance holds the new release's own files, not an old release's
# configuration: its previous build is the newest build a step of the main
# table names, so the steps that run are the migration checks (build 0),
# which run at every boot. Appliances of old releases booted through all
# the steps are the families' scenarios.
PREVIOUS=2615

appliance app --model eight "${SMALL_FLASH[@]}"
set_key /etc/quilinfo.conf configured yes
touch "$APP/var/log/quilsys.log"

boot() {
    set +e
    "$SIMCTL_BIN" boot "$APP" --updater "$UPDATER_BIN" "$@" > "$E2E_WORK/boot.out" 2>&1
    STATUS=$?
    set -e
}
# report_section EVENT: the report's lines of one event.
report_section() {
    awk -v e="$1:" '$1 == e { on = 1; print; next } /^[a-z_]+: exit/ { on = 0 } on' "$E2E_WORK/boot.out"
}

boot --previous-build "$PREVIOUS"
expect_status 0
[ "$(grep -o '^[a-z_]*: exit [0-9]*' "$E2E_WORK/boot.out")" = "before_network_start: exit 0
before_space_assemble: exit 0
before_scemd_start: exit 0
before_service_start: exit 0" ] || fail "events out of order: $(cat "$E2E_WORK/boot.out")"
report_section before_network_start | grep -q '^    MigrateCheckInfoMaxLanPort: result 0$' || fail "no network-start step listed"
report_section before_network_start | grep -q '^    ~/etc/quilinfo.conf$' || fail "the ports setting's file is not listed"
report_section before_space_assemble | grep -q '^    MigrateSetConfigureToNo: result 0$' || fail "no space-assemble step listed"
[ "$(get_key /etc/quilinfo.conf configured)" = no ] || fail "configured was not reset"
[ "$(get_key /etc/quilinfo.conf maxlanport)" = 1 ] || fail "maxlanport was not copied"
[ ! -e "$APP/var/log/quilsys.log" ] || fail "the old platform's event log was kept"
expect_syslog "Original version number before upgrade: $PREVIOUS, event: before_service_start"

# Nothing left to convert: no file changes on the next boot.
boot --previous-build "$PREVIOUS"
expect_status 0
[ "$(grep -c '^    [~+-]/' "$E2E_WORK/boot.out")" = 0 ] || fail "a second boot changed files: $(cat "$E2E_WORK/boot.out")"

# A step that fails fails its event; the later events still run.
drop_key /etc.defaults/quilinfo.conf maxlanport
printf 'buildnumber="%s"\n' "$PREVIOUS" > "$E2E_WORK/VERSION.previous"
boot --previous "$E2E_WORK/VERSION.previous"
expect_status 1
report_section before_network_start | grep -q '^before_network_start: exit 255 (a step failed)$' ||
    fail "the failing event is not reported: $(cat "$E2E_WORK/boot.out")"
report_section before_network_start | grep -q 'failed to get maxlanport' || fail "the failure line is not shown"
report_section before_network_start | grep -q '^    MigrateCheckInfoMaxLanPort: result -1$' || fail "the failed step is not listed"
grep -q '^before_service_start: exit 0$' "$E2E_WORK/boot.out" || fail "the later events did not run"
