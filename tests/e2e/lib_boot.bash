# Helpers of the boot scenarios: an appliance of an old release updated to the
# new one, then booted as its boot scripts run the configuration upgrade
# (simctl boot), with the report of each boot kept for the checks.

NEW_BUILD=2700

# update_from_old_release BUILD: the package of the new release installed on
# $APP (an appliance made with --config BUILD); the previous release's version
# file is kept in $E2E_WORK/previous.VERSION for the boots.
update_from_old_release() {
    UPD="$APP/volume1/upd@te"
    cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
    package --model eight "${SMALL_FLASH[@]}" --build "$NEW_BUILD"
    run_updater
    expect_status 0
    expect_syslog "Original version number before upgrade: $1, event: all"
}

# boot_report N: the N-th boot of $APP; its report in $E2E_WORK/bootN.txt and
# simctl's exit status in BOOT_STATUS.
boot_report() {
    set +e
    "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
        > "$E2E_WORK/boot$1.txt" 2>&1
    BOOT_STATUS=$?
    set -e
    grep -q '^before_service_start: ' "$E2E_WORK/boot$1.txt" || fail "boot $1 did not run: $(cat "$E2E_WORK/boot$1.txt")"
}

# report_block N TITLE: the indented lines under TITLE in every event of the
# N-th boot's report.
report_block() {
    awk -v t="  $2:" 'index($0, t) == 1 { on = 1; next } /^  [a-z]/ || /^[a-z_]+: / { on = 0 } on' "$E2E_WORK/boot$1.txt"
}

# expect_clean_boot N: every event of the N-th boot exited 0, every step
# that ran returned 0 or more, and the system log holds no failure line.
expect_clean_boot() {
    local events
    events=$(grep -E '^[a-z_]+: ' "$E2E_WORK/boot$1.txt")
    [ "$events" = "before_network_start: exit 0
before_space_assemble: exit 0
before_scemd_start: exit 0
before_service_start: exit 0" ] || fail "boot $1: $(cat "$E2E_WORK/boot$1.txt")"
    [ "$BOOT_STATUS" = 0 ] || fail "boot $1: simctl exited $BOOT_STATUS"
    [ -z "$(report_block "$1" 'failed steps')" ] || fail "boot $1: failed steps: $(report_block "$1" 'failed steps')"
    [ -z "$(report_block "$1" 'failures in the system log')" ] ||
        fail "boot $1: failure lines: $(report_block "$1" 'failures in the system log')"
    local steps
    steps=$(report_block "$1" 'steps run')
    [ -n "$steps" ] || fail "boot $1: no step ran"
    ! grep -vqE '^    [A-Za-z0-9_]+: result [0-9]+$' <<< "$steps" || fail "boot $1: steps run: $steps"
}
