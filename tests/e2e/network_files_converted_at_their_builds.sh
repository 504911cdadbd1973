# Each step that converts a file, on an appliance left by the release of its
# own build: the file has its new form, the program that reads it accepts it,
# and the same run again changes no byte.
source "$(dirname "$0")/lib_network.bash"

check_867() {
    ! grep -q "ftp write only" "$APP/usr/quil/etc/smb.conf" || fail "smb.conf keeps ftp write only"
    [ "$(grep -c $'^\tftp disable download=yes$' "$APP/usr/quil/etc/smb.conf")" = 67 ] || fail "converted shares"
    testparm -s "$APP/usr/quil/etc/smb.conf" 2> /dev/null | grep -c '^\[share' | grep -qx 200 || fail "testparm"
}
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
check_1239() {
    snmpd_lines_understood
    [ "$(grep -c "^rocommunity6 public$" "$APP/usr/quil/etc/snmpd.conf")" = 1 ] || fail "rocommunity6 line"
}
check_1525() {
    [ "$(ls "$APP/etc/firewall")" = $'bond0.conf\npppoe.conf' ] || fail "rule files: $(ls "$APP/etc/firewall")"
}
# A client switch of its present name: the old default server goes.
prepare_1568() { set_key etc/quilinfo.conf run_ntp_client yes; }
check_1568() {
    expect_key ntpdate_server pool.ntp.org
    grep -qx "server pool.ntp.org prefer" "$APP/etc/ntp.conf" || fail "ntp.conf: $(cat "$APP/etc/ntp.conf")"
    ntp_lines_valid
    expect_file_is /usr/quil/etc/rc.d/S23ntpd.sh.calls restart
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
check_2532() {
    snmpd_lines_understood
    [ "$(grep -c "^rocommunity mbrx localhost$" "$APP/usr/quil/etc/snmpd.conf")" = 1 ] || fail "local community"
}

# build | first run's exit status (the zone of the old name, stored until
# build 1911, is not in this release)
cases=("867|255" "886|255" "1213|255" "1239|255" "1525|255" "1568|255" "1891|255" "2123|0" "2157|0" "2532|0")
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r build status <<< "$case"
    prepare=
    [ "$(type -t "prepare_$build")" != function ] || prepare="prepare_$build"
    net_step_case "$build" before_service_start "$status" "$prepare"
done
