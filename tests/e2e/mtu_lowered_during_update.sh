# A jumbo-frame MTU on eth0 is lowered to 1500 for the update and restored at
# the end: in the running interface only on a gigabit link (with a settle
# wait each time), in "eth0_mtu" of /etc/quilinfo.conf always. Models
# without MTU support, an MTU already at 1500 and an unreadable setting change
# nothing. The package's bootloader script, which runs while the MTU is
# lowered, records what it finds.
source "$(dirname "$0")/lib.bash"

# link Mb/s | eth0_mtu (- for none) | supportMTU | during the update: interface, setting | changed?
cases=(
    "1000|9000|yes|1500|1500|yes"
    "100|9000|yes|9000|1500|yes"
    "100|9000|none|9000|1500|yes"
    "1000|9000|no|9000|9000|no"
    "1000|1500|yes|1500|1500|no"
    "1000|-|yes|9000|-|no"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r speed mtu support during_if during_conf changed <<< "$case"
    appliance "app-$speed-$mtu-$support" --model eight "${SMALL_FLASH[@]}" --eth0-speed "$speed" \
        --eth0-mtu "${mtu/-/9000}" --support-mtu "$support"
    if [ "$mtu" = "-" ]; then
        drop_key etc/quilinfo.conf eth0_mtu
    fi
    package --model eight "${SMALL_FLASH[@]}" --bootloader-script
    # The script runs in the run's private copy of the package: it leaves
    # what it saw in the update directory.
    cat > "$UPD/uboot_do_upd.sh" <<'SCRIPT'
cat "$UPDATER_ROOT/sys/class/net/eth0/mtu" > "$UPDATER_ROOT/volume1/upd@te/mtu.interface"
grep -h '^eth0_mtu=' "$UPDATER_ROOT/etc/quilinfo.conf" | cut -d'"' -f2 > "$UPDATER_ROOT/volume1/upd@te/mtu.setting"
SCRIPT
    resign_package

    run_updater
    expect_status 0
    expect_progress "R:0"
    [ "$(cat "$UPD/mtu.interface")" = "$during_if" ] || fail "eth0's MTU during the update: $(cat "$UPD/mtu.interface")"
    [ "$(cat "$UPD/mtu.setting")" = "${during_conf/-/}" ] || fail "eth0_mtu during the update: $(cat "$UPD/mtu.setting")"
    # Afterwards everything is as it was.
    [ "$(cat "$APP/sys/class/net/eth0/mtu")" = "${mtu/-/9000}" ] || fail "eth0's MTU is $(cat "$APP/sys/class/net/eth0/mtu")"
    [ "$(get_key etc/quilinfo.conf eth0_mtu)" = "${mtu/-/}" ] || fail "eth0_mtu is $(get_key etc/quilinfo.conf eth0_mtu)"
    if [ "$changed" = yes ]; then
        expect_syslog_order "Change MTU Value of eth0 to 1500." "Congratulation!! The update has been completed!!" \
            "Change MTU Value of eth0 to $mtu."
    else
        expect_no_syslog "Change MTU Value"
    fi
    if [ "$mtu" = "-" ]; then
        expect_syslog "Failed to get MTU Value (eth0_mtu in /etc/quilinfo.conf. QUIL_ERR=[0x"
    fi
    expect_no_syslog "Failed to ifconfig"
    expect_no_syslog "failed to change MTU"
done
