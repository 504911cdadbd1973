# The service files of a build-552 appliance after the configuration
# upgrade: code pages become language codes, the fan mode is set and the
# event daemon told, obsolete files, keys and start scripts of installed
# packages go, the intermediate certificate moves, alternative-port sites
# inherit the rewrite rules, thumbnail directories open up, the media queues
# and the extended-attribute marker are written, the music server links the
# system's message files and the mail configuration is saved. A second run
# changes no byte.
source "$(dirname "$0")/lib_services.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --config 552
cp -a "$APP/usr/quil/maildeck/etc" "$E2E_WORK/mail-before"
cert_before=$(cat "$APP/usr/quil/apache/conf/server-ca.crt")
start_event_daemon
run_upgrade 552

[ "$(get_key etc/quilinfo.conf codepage)" = jpn ] || fail "codepage $(get_key etc/quilinfo.conf codepage)"
[ "$(get_key etc/quilinfo.conf codepage_mediaservice)" = krn ] || fail "codepage_mediaservice"
! grep -q '^codepage_apple=\|^eventtest=' "$APP/etc/quilinfo.conf" || fail "obsolete keys left"
[ "$(get_key etc/quilinfo.conf runWebHTTPS)" = yes ] || fail "runWebHTTPS"
[ "$(get_key etc/quilinfo.conf fan_config_type_internal)" = high ] || fail "fan mode"
expect_daemon_signal 46
[ ! -e "$APP/usr/quil/etc/manutil.conf" ] || fail "manutil.conf left"
expect_syslog "UpdateDefaultFanSpeedType, err: 0"

for script in AudioStation DownloadStation MailServer PhotoStation SqueezeCenter SurveillanceStation WebStation iTunesServer; do
    [ ! -e "$APP/usr/local/etc/rc.d/$script.sh" ] || fail "start script $script.sh of an installed package left"
done
for script in Mono OldBlog Transmission rsnapshot; do
    [ -x "$APP/usr/local/etc/rc.d/$script.sh" ] || fail "start script $script.sh removed"
done

# Samba's own reader sees the recycle bin on every share.
! grep -q '^cifs_recycle_bin_enabled=' "$APP/etc/quilinfo.conf" || fail "recycle-bin switch left"
shares=$(testparm -s "$APP/usr/quil/etc/smb.conf" 2> /dev/null | grep -c '^\[' || true)
recycled=$(testparm -s "$APP/usr/quil/etc/smb.conf" 2> /dev/null | grep -c 'vfs objects = recycle' || true)
[ "$shares" -gt 10 ] && [ "$recycled" -eq $((shares - 2)) ] || fail "$recycled of $shares sections recycle"

[ "$(cat "$APP/usr/quil/etc/ssl/ssl.intercrt/server-ca.crt")" = "$cert_before" ] || fail "certificate not moved"
[ ! -e "$APP/usr/quil/apache/conf/server-ca.crt" ] || fail "old certificate left"
sites=$APP/usr/quil/etc/sites-available
for site in photo.alt_port.conf:1 blog.alt_port.conf:2 mail/webmail.alt_port:1 default.conf:0; do
    count=$(grep -c '^RewriteOptions Inherit$' "$sites/${site%%:*}" || true)
    [ "$count" = "${site##*:}" ] || fail "${site%%:*} has $count inherit lines"
done
grep -A1 'RewriteEngine on' "$sites/photo.alt_port.conf" | grep -qx 'RewriteOptions Inherit' || fail "inherit line misplaced"
[ -L "$APP/usr/quil/etc/sites-enabled/photo.alt_port.conf" ] || fail "enabled site link replaced"

[ -z "$(find "$APP/volume1/photo" -path '*@eaDir*' ! -perm 777)" ] || fail "thumbnail entries not opened up"
[ "$(find "$APP/volume1/photo" -path '*@eaDir*' | wc -l)" -eq 180 ] || fail "thumbnail entries missing"
for queue in thumb_create flv_create; do
    [ "$(cat "$APP/var/spool/$queue.queue")" = "R:/volume1/photo" ] || fail "$queue queue: $(cat "$APP/var/spool/$queue.queue")"
done
[ -f "$APP/var/spool/quileaupgrade.init" ] || fail "no extended-attribute marker"
for pair in errmsg.sys:english/errmsg.sys errmsg.txt:errmsg.txt; do
    link="$APP/var/packages/SqueezeCenter/target/MySQL/${pair%%:*}"
    [ "$(readlink "$link")" = "$APP/usr/quil/mysql/share/mysql/${pair##*:}" ] || fail "${pair%%:*} not linked"
    cmp -s "$link" "$APP/usr/quil/mysql/share/mysql/${pair##*:}" || fail "${pair%%:*} does not lead to the system file"
done
diff -r "$E2E_WORK/mail-before" "$APP/usr/quil/etc/packages/MailServer/OldConf" || fail "mail configuration not saved"

# The new release's mail configuration must not replace the saved one.
echo "myhostname = new.example.com" > "$APP/usr/quil/maildeck/etc/main.cf"
expect_rerun_changes_nothing 552
expect_syslog "UpdateRemoveMailTestKey: no key [eventtest] in /etc/quilinfo.conf, nothing to remove"
expect_no_syslog "Fail to remove key [eventtest]"
cmp -s "$E2E_WORK/mail-before/main.cf" "$APP/usr/quil/etc/packages/MailServer/OldConf/main.cf" || fail "saved main.cf replaced"

stop_event_daemon

# Code pages and fan modes by case, on appliances of their builds.
# previous build | quilinfo.conf lines | defaults lines | key=value afterwards
cases=(
    '807|codepage="123456789012"|x="y"|codepage=enu'
    '807|codepage="1254"|x="y"|codepage=trk'
    '807|eth0_mtu="1500"|x="y"|codepage_mediaservice=enu'
    '1507|fan_config_type_internal="low"|support_fan_adjust_dual_mode="yes"|fan_config_type_internal=low_stop'
    '1507|fan_config_type_internal="high"|support_fan_adjust_dual_mode="yes"|fan_config_type_internal=low'
    '1507|eth0_mtu="1500"|support_fan_adjust_dual_mode="no"|fan_config_type_internal=low'
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r build info defaults expected <<< "$case"
    appliance "case-$RANDOM" --model eight "${SMALL_FLASH[@]}" --unique quil_88f6282_qs411
    echo "$info" >> "$APP/etc/quilinfo.conf"
    echo "$defaults" >> "$APP/etc.defaults/quilinfo.conf"
    start_event_daemon
    run_upgrade "$build"
    [ "$(get_key etc/quilinfo.conf "${expected%%=*}")" = "${expected#*=}" ] ||
        fail "${expected%%=*} is $(get_key etc/quilinfo.conf "${expected%%=*}")"
    stop_event_daemon
done
