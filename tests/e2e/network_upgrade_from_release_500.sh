# An appliance upgraded from build 500 (MTUValue, a bonded interface in
# adaptive load balancing, wide FTP passive range, write-only FTP shares,
# 8-byte block lists and FTP deny rules, the old firewall layout and extra
# ports, the misspelt Ekaterinburg zone, the time service switch of that era,
# SNMP on, a domain DNS key): after the two boot events every setting has its
# new form, and the programs that read the files accept them. The next boot
# replaces the old default time server (the client switch had its new name
# only after the first run); a third boot changes no byte.
source "$(dirname "$0")/lib_network.bash"

net_appliance 500
net_run before_network_start
expect_status 0
expect_key eth0_mtu 1500
expect_key bond0_mtu 1500
expect_no_key MTUValue
expect_syslog "UpdateMTUKey, err=0"

net_run before_service_start
# The zone of the old name is not part of this release: re-applying it fails
# until its key is renamed later in the same run, which installs the zone.
expect_status 255
expect_syslog_order "update zoneinfo: Ekaterinberg" "set timezone failed" "failed to update config for version: 500"
expect_key timezone Ekaterinburg
expect_file_is /etc/sysconfig/clock $'ZONE=Timezone/Ekaterinburg\nUTC=false\nARC=false'
expect_file_is /etc/TZ "<+05>-5"
[ "$(zone_offset_at 1767225600)" = "+0500" ] || fail "localtime gives $(zone_offset_at 1767225600)"
zdump "$APP/etc/localtime" | grep -q " +05$" || fail "zdump: $(zdump "$APP/etc/localtime")"

expect_key ftphighport 55663
for key in MTUValue telnet run_ntpdate run_ntpd ftpipautodeny domain_dns customizedfiledeck cfs_httpport \
    cfs_httpsenable cfs_httpsport css_enable SurveillancePort css_httpsenable; do
    expect_no_key "$key"
done
expect_key runtelnet yes
expect_key run_ntp_client yes
expect_key run_ntp_server no
expect_key autoblock_attempts 5
expect_key autoblock_attempt_min 10
expect_key dns 192.168.1.10

# Bonding: active backup in the kernel and in the stored setting.
expect_file_is /sys/class/net/bond0/bonding/mode active-backup
grep -qx 'BONDING_OPTS="mode=1 miimon=100"' "$APP/etc/sysconfig/network-scripts/ifcfg-bond0" ||
    fail "ifcfg-bond0: $(cat "$APP/etc/sysconfig/network-scripts/ifcfg-bond0")"
grep -qx "nameserver 192.168.1.10" "$APP/etc/resolv.conf" || fail "resolv.conf: $(cat "$APP/etc/resolv.conf")"
[ "$(grep -c ^nameserver "$APP/etc/resolv.conf")" = 1 ] || fail "resolv.conf keeps other servers"

# Shares: the file service's own parser reads the converted shares.
! grep -q "ftp write only" "$APP/usr/quil/etc/smb.conf" || fail "smb.conf keeps ftp write only"
[ "$(grep -c $'^\tftp disable modify=yes$' "$APP/usr/quil/etc/smb.conf")" = 67 ] || fail "wrong count of converted shares"
testparm -s "$APP/usr/quil/etc/smb.conf" > "$E2E_WORK/testparm.out" 2> "$E2E_WORK/testparm.err" ||
    fail "testparm refuses smb.conf: $(tail -3 "$E2E_WORK/testparm.err")"
[ "$(grep -c '^\[share' "$E2E_WORK/testparm.out")" = 200 ] || fail "testparm does not list the 200 shares"

# Blocked addresses: the 300 of the old list with their times, then the 41
# FTP-denied ones, every record in the 44-byte form.
blocked_list /etc/quilIPs.deny > "$E2E_WORK/blocked" || fail "deny list: $(cat "$E2E_WORK/blocked")"
[ "$(wc -l < "$E2E_WORK/blocked")" = 341 ] || fail "deny list holds $(wc -l < "$E2E_WORK/blocked") records"
head -n 1 "$E2E_WORK/blocked" | grep -qx "1700000000 198.18.0.1" || fail "first record: $(head -n 1 "$E2E_WORK/blocked")"
sed -n 300p "$E2E_WORK/blocked" | grep -qx "$((1700000000 + 299 * 3600)) 198.18.1.50" ||
    fail "record 300: $(sed -n 300p "$E2E_WORK/blocked")"
grep -q " 203.0.113.49$" "$E2E_WORK/blocked" || fail "an FTP-denied address is missing"
blocked_list /tmp/login_fail.list > "$E2E_WORK/failed" || fail "login_fail.list: $(cat "$E2E_WORK/failed")"
head -n 1 "$E2E_WORK/failed" | grep -qx "1700000000 198.18.10.1" || fail "login_fail.list"
! grep -q "^ftpd:" "$APP/etc/hosts.deny" || fail "hosts.deny keeps FTP rules"
[ "$(grep -c "AutoBlockAdd" "$APP/var/spool/quil/events.spool")" = 41 ] || fail "notifications"

# Firewall: eth0's rules follow the bond, the PPPoE file keeps its name, the
# extra ports are service records and their rules use the records' names.
[ -f "$APP/etc/firewall/bond0.conf" ] && [ -f "$APP/etc/firewall/pppoe.conf" ] &&
    [ ! -e "$APP/etc/firewall/eth0.conf" ] && [ ! -e "$APP/etc/firewall/ppp0.conf" ] || fail "rule files: $(ls "$APP/etc/firewall")"
grep -q 'service="QUIL.QVX.App.FileDeck3.Instance_http"' "$APP/etc/firewall/bond0.conf" || fail "file deck rule"
grep -q 'service="QUIL.QVX.WatchDeck_http"' "$APP/etc/firewall/bond0.conf" || fail "watch deck rule"
! grep -q "watch_deck_https_extra" "$APP/etc/firewall/bond0.conf" || fail "disabled service keeps its rule"
records="$APP/usr/quil/etc/services.d/quil_apachesys.sc"
grep -qx 'dst.ports="8080/tcp"' "$records" && grep -qx 'dst.ports="9910/tcp"' "$records" ||
    fail "service records: $(cat "$records")"
[ "$(grep -c '^\[' "$records")" = 2 ] || fail "disabled services have records"

# SNMP: the agent's directives, each line once, the local community added.
snmpd_lines_understood
grep -qx "rocommunity6 public" "$APP/usr/quil/etc/snmpd.conf" || fail "no rocommunity6 line"
grep -qx "rocommunity mbrx localhost" "$APP/usr/quil/etc/snmpd.conf" || fail "no local community"
grep -qxF "  telnet	stream	tcp	nowait	root	/usr/sbin/telnetd	telnetd" "$APP/etc/inetd.conf" &&
    ! grep -q "#telnet" "$APP/etc/inetd.conf" || fail "inetd.conf: $(cat "$APP/etc/inetd.conf")"
grep -q "^\[192.168.1.1\]" "$APP/etc/portforward/router.conf" &&
    grep -qx "router_type=upnp" "$APP/etc/portforward/router.conf" || fail "router.conf"

# Time service: the switch renamed after the server step ran, so the old
# default server is still there after this first run.
expect_key ntpdate_server time.windows.com
ntp_lines_valid
[ ! -e "$APP/usr/quil/etc/rc.d/S23ntpd.sh.calls" ] || fail "the time daemon was restarted"

# The next boot: the server step now sees the client switch.
net_run before_network_start
expect_status 0
net_run before_service_start
# Every step finds its work done or does it: the run succeeds.
expect_status 0
net_own_steps_ok
expect_key ntpdate_server pool.ntp.org
grep -qx "server pool.ntp.org prefer" "$APP/etc/ntp.conf" && grep -qx "restrict pool.ntp.org" "$APP/etc/ntp.conf" ||
    fail "ntp.conf: $(cat "$APP/etc/ntp.conf")"
ntp_lines_valid
expect_file_is /usr/quil/etc/rc.d/S23ntpd.sh.calls restart
expect_syslog "update zoneinfo: Ekaterinburg"

net_rerun_changes_nothing before_network_start before_service_start
expect_status 0
net_own_steps_ok
