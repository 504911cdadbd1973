# Appliances of old releases updated to the new one and then booted: the
# update runs the configuration upgrade once at its end (event all), each boot
# runs the four events (simctl boot). After the first boot the old forms are
# gone; a second boot changes no configuration file but what steps redo on
# purpose (the automatic-update time in the crontab; from releases up to 1568
# the time server, which the time step replaces one boot late), and a third
# boot changes nothing but the automatic-update time.
source "$(dirname "$0")/lib.bash"

# boot_report N: the report of the N-th boot of $APP.
boot_report() {
    "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
        > "$E2E_WORK/boot$1.txt" 2>&1 || true
    grep -q '^before_service_start: exit' "$E2E_WORK/boot$1.txt" || fail "boot $1 did not run: $(cat "$E2E_WORK/boot$1.txt")"
}
# changed_files N: the files the N-th boot changed, one per line.
changed_files() { grep -E '^    [~+-]/' "$E2E_WORK/boot$1.txt" | sed 's/^    //' || true; }

for build in 552 1500 2000 2600; do
    E2E_CASE=$build
    appliance "app$build" --model eight "${SMALL_FLASH[@]}" --build "$build" --config "$build"
    cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
    package --model eight "${SMALL_FLASH[@]}" --build 2700
    run_updater
    expect_status 0
    expect_syslog "Original version number before upgrade: $build, event: all"

    boot_report 1
    [ ! -e "$APP/etc/iscsitrg.conf" ] || fail "the old iSCSI target file is left"
    ! grep -qE '^(run_ntpdate|run_ntpd|MTUValue|telnet|eventpass|domain_dns)=' "$APP/etc/quilinfo.conf" ||
        fail "an old key is left: $(grep -E '^(run_ntpdate|run_ntpd|MTUValue|telnet|eventpass|domain_dns)=' "$APP/etc/quilinfo.conf")"
    [ "$(get_key etc/quilinfo.conf timezone)" != Ekaterinberg ] || fail "the old zone name is left"

    boot_report 2
    redone='^~/etc/crontab$'
    if [ "$build" -le 1568 ]; then
        redone='^~/etc/crontab$|^~/etc/ntp.conf$|^~/etc/quilinfo.conf$|^[~+]/usr/quil/etc/rc.d/S23ntpd.sh.calls$'
        [ "$(get_key etc/quilinfo.conf ntpdate_server)" = pool.ntp.org ] || fail "the old time server is left"
    fi
    unexpected=$(changed_files 2 | grep -vE "$redone" || true)
    [ -z "$unexpected" ] || fail "the second boot changed: $unexpected"

    boot_report 3
    unexpected=$(changed_files 3 | grep -vE '^~/etc/crontab$' || true)
    [ -z "$unexpected" ] || fail "the third boot changed: $unexpected"
done
