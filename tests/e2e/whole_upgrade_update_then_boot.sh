# Appliances of old releases updated to the new one and then booted: the
# update runs the configuration upgrade once at its end (event all), each boot
# runs the four events (simctl boot). After the first boot the old forms are
# gone; a second boot changes no configuration file but what steps redo on
# purpose (the automatic-update time in the crontab; from releases up to 1568
# the time server, which the time step replaces one boot late), and a third
# boot changes nothing but the automatic-update time. After the first boot
# every key-value configuration file holds the keys that the same file of a
# fresh appliance of the new release holds, no more and no fewer.
source "$(dirname "$0")/lib.bash"

NEW_BUILD=2700

# boot_report N: the report of the N-th boot of $APP.
boot_report() {
    "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
        > "$E2E_WORK/boot$1.txt" 2>&1 || true
    grep -q '^before_service_start: exit' "$E2E_WORK/boot$1.txt" || fail "boot $1 did not run: $(cat "$E2E_WORK/boot$1.txt")"
}
# changed_files N: the files the N-th boot changed, one per line.
changed_files() { grep -E '^    [~+-]/' "$E2E_WORK/boot$1.txt" | sed 's/^    //' || true; }

# config_files DIR: the configuration files of the appliance DIR.
config_files() { (cd "$1" && find etc usr/quil/etc -type f | sort); }
# kv_keys FILE: the keys of the key-value lines of FILE, sorted.
kv_keys() { sed -nE 's/^[[:space:]]*([A-Za-z_][A-Za-z0-9_ .:-]*[A-Za-z0-9_.-])[[:space:]]*=.*/\1/p' "$1" | sort -u; }

# The reference: a fresh appliance of the new release after its first boot.
appliance fresh --model eight "${SMALL_FLASH[@]}" --build "$NEW_BUILD" --config "$NEW_BUILD"
"$SIMCTL_BIN" boot "$APP" --previous-build "$NEW_BUILD" --updater "$UPDATER_BIN" > "$E2E_WORK/fresh-boot.txt" 2>&1 ||
    fail "the fresh appliance did not boot: $(cat "$E2E_WORK/fresh-boot.txt")"
FRESH=$APP

# expect_fresh_keys: every configuration file that $APP shares with the fresh
# appliance holds the same keys. The power-on keys of "/etc/quilinfo.conf"
# stay behind in an appliance from before build 1311: the power schedule's
# conversion reads them and leaves them.
expect_fresh_keys() {
    local file diff
    for file in $(comm -12 <(config_files "$APP") <(config_files "$FRESH")); do
        diff=$(comm -3 <(kv_keys "$APP/$file") <(kv_keys "$FRESH/$file") | grep -vE '^auto_poweron_(enable|date)[12]$' || true)
        [ -z "$diff" ] || fail "$file: keys not as on a fresh appliance (left: only here, right: only there): $diff"
    done
}

for build in 552 1000 1500 2000 2600; do
    E2E_CASE=$build
    appliance "app$build" --model eight "${SMALL_FLASH[@]}" --build "$build" --config "$build"
    cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
    package --model eight "${SMALL_FLASH[@]}" --build "$NEW_BUILD"
    run_updater
    expect_status 0
    expect_syslog "Original version number before upgrade: $build, event: all"

    boot_report 1
    [ ! -e "$APP/etc/iscsitrg.conf" ] || fail "the old iSCSI target file is left"
    ! grep -qE '^(run_ntpdate|run_ntpd|MTUValue|telnet|eventpass|domain_dns)=' "$APP/etc/quilinfo.conf" ||
        fail "an old key is left: $(grep -E '^(run_ntpdate|run_ntpd|MTUValue|telnet|eventpass|domain_dns)=' "$APP/etc/quilinfo.conf")"
    [ "$(get_key etc/quilinfo.conf timezone)" != Ekaterinberg ] || fail "the old zone name is left"
    expect_fresh_keys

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
