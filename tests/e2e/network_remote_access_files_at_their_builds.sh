# Each remote-access and time step that converts a file (shares, SNMP, the
# time daemon), on an appliance left by the release of its own build: the
# file has its new form, the program that reads it accepts it, and the same
# run again changes no byte.
source "$(dirname "$0")/lib_network.bash"

check_867() {
    ! grep -q "ftp write only" "$APP/usr/quil/etc/smb.conf" || fail "smb.conf keeps ftp write only"
    [ "$(grep -c $'^\tftp disable download=yes$' "$APP/usr/quil/etc/smb.conf")" = 67 ] || fail "converted shares"
    testparm -s "$APP/usr/quil/etc/smb.conf" 2> /dev/null | grep -c '^\[share' | grep -qx 200 || fail "testparm"
}
check_1239() {
    snmpd_lines_understood
    [ "$(grep -c "^rocommunity6 public$" "$APP/usr/quil/etc/snmpd.conf")" = 1 ] || fail "rocommunity6 line"
}
# A client switch of its present name: the old default server goes.
prepare_1568() { set_key etc/quilinfo.conf run_ntp_client yes; }
check_1568() {
    expect_key ntpdate_server pool.ntp.org
    grep -qx "server pool.ntp.org prefer" "$APP/etc/ntp.conf" || fail "ntp.conf: $(cat "$APP/etc/ntp.conf")"
    ntp_lines_valid
    expect_file_is /usr/quil/etc/rc.d/S23ntpd.sh.calls restart
}
check_2532() {
    snmpd_lines_understood
    [ "$(grep -c "^rocommunity mbrx localhost$" "$APP/usr/quil/etc/snmpd.conf")" = 1 ] || fail "local community"
}

# build | first run's exit status (the zone of the old name, stored until
# build 1911, is not in this release)
cases=("867|255" "1239|255" "1568|255" "2532|0")
net_service_start_cases "${cases[@]}"
