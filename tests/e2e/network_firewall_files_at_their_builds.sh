# Each firewall, bonding and blocked-address step that converts a file, on an
# appliance left by the release of its own build: the file has its new form
# and the same run again changes no byte.
source "$(dirname "$0")/lib_network.bash"

check_886() {
    expect_file_is /sys/class/net/bond0/bonding/mode active-backup
    blocked_list /etc/quilIPs.deny > "$E2E_WORK/blocked" || fail "deny list: $(cat "$E2E_WORK/blocked")"
    [ "$(wc -l < "$E2E_WORK/blocked")" = 341 ] || fail "deny list holds $(wc -l < "$E2E_WORK/blocked")"
    grep -qx "1700000000 198.18.0.1" "$E2E_WORK/blocked" || fail "old records lost"
    ! grep -q "^ftpd:" "$APP/etc/hosts.deny" || fail "hosts.deny keeps FTP rules"
    expect_no_key ftpipautodeny
}
check_1213() {
    blocked_list /etc/quilIPs.deny > "$E2E_WORK/blocked" || fail "deny list: $(cat "$E2E_WORK/blocked")"
    [ "$(wc -l < "$E2E_WORK/blocked")" = 300 ] || fail "deny list holds $(wc -l < "$E2E_WORK/blocked")"
    sed -n 2p "$E2E_WORK/blocked" | grep -qx "1700003600 198.18.0.2" || fail "record 2: $(sed -n 2p "$E2E_WORK/blocked")"
    [ "$(blocked_list /tmp/login_fail.list | wc -l)" = 20 ] || fail "login_fail.list"
}
check_1525() {
    [ "$(ls "$APP/etc/firewall")" = $'bond0.conf\npppoe.conf' ] || fail "rule files: $(ls "$APP/etc/firewall")"
}
check_1891() { check_1525; }
check_2123() {
    local records="$APP/usr/quil/etc/services.d/quil_apachesys.sc"
    grep -qx 'dst.ports="8080/tcp"' "$records" && grep -qx 'dst.ports="9910/tcp"' "$records" ||
        fail "records: $(cat "$records")"
    expect_no_key cfs_httpport
    expect_no_key SurveillancePort
}
check_2157() {
    grep -qx "router_type=upnp" "$APP/etc/portforward/router.conf" || fail "router.conf"
}

# build | first run's exit status (the zone of the old name, stored until
# build 1911, is not in this release)
cases=("886|255" "1213|255" "1525|255" "1891|255" "2123|0" "2157|0")
net_service_start_cases "${cases[@]}"
