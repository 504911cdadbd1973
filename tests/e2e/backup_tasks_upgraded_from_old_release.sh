# Backup tasks of an old release after the configuration upgrade: the single
# USB backup is the local task "MyBackupSet" with the folders of its shares,
# network tasks have clean server names and folder lists, cloud tasks folder
# lists; a second run changes no byte of them.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

old_release_appliance
usb_shares=$(get_key etc/quilinfo.conf usbbkpshares)
[ -n "$usb_shares" ] || fail "the old release has no USB backup"
cloud_secret=$(section_value etc/quilnetbkps3.conf CloudTask1 secretkey)

upgrade before_service_start
# The first run from build 552 fails to re-apply the stored zone of its old
# name, which this release does not have, before a later step renames it
# (and, without an event daemon, to hand the fan mode over): it ends with 255.
expect_status 255
expect_syslog "UpdateLocalbkp, err=0"
expect_syslog "UpdateNetbkpConfigServerName, retVal: 0"
expect_syslog "UpgradeNetBackupDataFormat"

# The local task, and the USB backup's settings gone from the settings file.
[ "$(section_value etc/quillocalbkp.conf MyBackupSet dest_type)" = usbbkp ] || fail "dest_type"
[ "$(section_value etc/quillocalbkp.conf MyBackupSet dest_share)" = usbbackup ] || fail "dest_share"
[ "$(section_value etc/quillocalbkp.conf MyBackupSet last_bkp_time)" = "2009/03/04 05:06" ] || fail "last_bkp_time"
[ "$(section_value etc/quillocalbkp.conf MyBackupSet last_bkp_result)" = Finished ] || fail "last_bkp_result"
expected="/${usb_shares//,/:/}"
[ "$(section_value etc/quillocalbkp.conf MyBackupSet bkp_folders)" = "$expected" ] || fail "bkp_folders"
for key in usbbkpshares usbbkpid usbbkpresult; do
    ! grep -q "^$key=" "$APP/etc/quilinfo.conf" || fail "$key is still in quilinfo.conf"
done
# Every folder is a share that Samba's own parser finds in smb.conf.
shares=$(testparm -s "$APP/usr/quil/etc/smb.conf" 2> /dev/null | sed -n 's/^\[\(.*\)\]$/\1/p')
IFS=: read -r -a folders <<< "$expected"
for folder in "${folders[@]}"; do
    grep -qxF -- "${folder#/}" <<< "$shares" || fail "folder $folder is no share testparm knows"
done

# Network tasks: "*ADDRESS" equal to bkp_ip becomes empty, "*HOST" the host;
# share lists are folder lists; compression under its new key.
[ "$(section_value etc/quilnetbkp.conf "NetTask 1" bkp_server)" = "" ] || fail "starred address"
[ "$(section_value etc/quilnetbkp.conf "NetTask 2" bkp_server)" = "backup1.example.com" ] || fail "starred host"
[ "$(section_value etc/quilnetbkp.conf "NetTask 3" bkp_server)" = "rsync2.example.com" ] || fail "plain host"
[ "$(section_value etc/quilnetbkp.conf "NetTask 1" data_compression)" = 1 ] || fail "compression"
[ "$(section_value etc/quilnetbkp.conf "NetTask 1" bkp_folders)" = "/Public:/Multimedia:/Download" ] || fail "net folders"
[ "$(section_value etc/quilnetbkp.conf "NetTask 5" bkp_folders)" = "/my docs:/Team Photos:/share6:/share7:/share8:/share9:/share10" ] ||
    fail "net folders with blanks"
[ "$(section_value etc/quilnetbkps3.conf CloudTask1 bkp_folders)" = "/share40:/share41" ] || fail "cloud folders"
# The secret keeps its stored (crypted) form through the re-encryption.
[ "$(section_value etc/quilnetbkps3.conf CloudTask1 secretkey)" = "$cloud_secret" ] || fail "cloud secret kept"
! grep -q "bkp_shares=\|	compression=" "$APP/etc/quilnetbkp.conf" "$APP/etc/quilnetbkps3.conf" ||
    fail "share lists or the old compression key are left"
[ "$(grep -c '^\[' "$APP/etc/quilnetbkp.conf")" -eq 60 ] || fail "network tasks lost or added"
[ "$(stat -c %a "$APP/etc/quilnetbkp.conf")" = 600 ] || fail "the task file is readable by others"
[ "$(stat -c %a "$APP/etc/quillocalbkp.conf")" = 600 ] || fail "the new task file is readable by others"
[ -f "$APP/var/spool/update_data_format" ] || fail "no data format marker"
# The character set is a global parameter of the rsync daemon, before its modules.
awk '/^charset = utf-8$/ { c = NR } /^\[/ && !m { m = NR } END { exit !(c && c < m) }' "$APP/etc/rsyncd.conf" ||
    fail "charset is not among the global parameters"
expect_no_syslog "pass0"
expect_no_syslog "s3secret"
expect_no_syslog "$cloud_secret"

# The second run: the local task exists (the step reports it), nothing changes
# but the time server: the time service's switch has its present name only
# after the first run, so the second one replaces the old default server
# (ntp.conf, that one key of the settings file, the restart of the time
# service).
rerun_snapshot() {
    snapshot | grep -v ' etc/crontab$\| etc/ntp.conf$\| etc/quilinfo.conf$\| usr/quil/etc/rc.d/S23ntpd.sh.calls$'
    grep -v '^ntpdate_server=' "$APP/etc/quilinfo.conf"
}
before=$(rerun_snapshot)
upgrade before_service_start
expect_status 0
expect_syslog "UpdateLocalbkp, err=0"
diff <(echo "$before") <(rerun_snapshot) >&2 || fail "the second run changed a file"
