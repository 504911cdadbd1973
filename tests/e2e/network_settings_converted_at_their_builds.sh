# Each settings step on an appliance left by the release of its own build
# (the previous build equals the step's build): the old key has its new form
# after the run, and the same run again changes no byte.
source "$(dirname "$0")/lib_network.bash"

check_547() {
    expect_key eth0_mtu 1500
    expect_no_key MTUValue
}
check_659() { expect_key ftphighport 55663; }
check_865() { expect_key bond0_mtu 1500; }
check_1074() {
    expect_key runtelnet yes
    expect_no_key telnet
    ! grep -q "^#telnet" "$APP/etc/inetd.conf" || fail "inetd.conf keeps #telnet"
}
check_1911() {
    expect_key timezone Ekaterinburg
    expect_file_is /etc/sysconfig/clock $'ZONE=Timezone/Ekaterinburg\nUTC=false\nARC=false'
    [ "$(zone_offset_at 1767225600)" = "+0500" ] || fail "localtime gives $(zone_offset_at 1767225600)"
}
check_2520() {
    expect_key run_ntp_client yes
    expect_key run_ntp_server no
    expect_no_key run_ntpdate
    expect_no_key run_ntpd
}
check_2615() {
    check_2520
    expect_key dns 192.168.1.10
    expect_no_key domain_dns
    grep -qx "nameserver 192.168.1.10" "$APP/etc/resolv.conf" || fail "resolv.conf: $(cat "$APP/etc/resolv.conf")"
}

# build | event | exit status of the first run (the zone of the old name,
# stored until build 1911, is not in this release)
cases=(
    "547|before_network_start|0"
    "659|before_service_start|255"
    "865|before_network_start|0"
    "1074|before_service_start|255"
    "1911|before_service_start|255"
    "2520|before_service_start|0"
    "2615|before_service_start|0"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r build event status <<< "$case"
    net_step_case "$build" "$event" "$status"
done
