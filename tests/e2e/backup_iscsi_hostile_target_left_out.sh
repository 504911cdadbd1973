# One hostile target among the old release's good ones: a session limit
# beyond an int, a LUN size beyond 64 bits or a LUN path that climbs out of
# its volume. The good targets migrate, the hostile one is logged and left
# out of every new file, the old file stays and the event reports the
# failure; no value is wrapped or saturated into a new file.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

# hostile_target KEY VALUE: target 2 of the old file gets KEY=VALUE.
hostile_target() {
    awk -v k="$1" -v v="$2" '
        /^\[/ { section = $0 }
        section == "[target2]" && index($0, k "=") == 1 { print k "=" v; next }
        { print }' "$APP/etc/iscsitrg.conf" > "$APP/etc/iscsitrg.conf.e2e"
    grep -q "^$1=$2\$" "$APP/etc/iscsitrg.conf.e2e" || fail "no $1 line in target 2 to make hostile"
    cat "$APP/etc/iscsitrg.conf.e2e" > "$APP/etc/iscsitrg.conf"
    rm -f "$APP/etc/iscsitrg.conf.e2e"
}

conf=usr/quil/etc
# key | hostile value | line logged
cases=(
    "max_sessions|99999999999|In-Valid max_sessions [99999999999] of iqn.2004-04.com.quil:nas01.target2"
    "bytes|18446744073709551616|In-Valid bytes [18446744073709551616] of iqn.2004-04.com.quil:nas01.target2"
    "rootpath|/volume1/../../etc/shadow|root path [/volume1/../../etc/shadow] of iqn.2004-04.com.quil:nas01.target2"
)
for case in "${cases[@]}"; do
    IFS='|' read -r key value logged <<< "$case"
    E2E_CASE=$key
    rm -rf "$E2E_WORK/app"
    old_release_appliance
    targets=$(grep -c '^\[' "$APP/etc/iscsitrg.conf")
    hostile_target "$key" "$value"

    upgrade before_service_start
    expect_status 255
    expect_syslog "$logged"
    expect_syslog "UpdateMigrateISCSIConf, err=-1"
    [ -f "$APP/etc/iscsitrg.conf" ] && [ ! -e "$APP/etc/iscsitrg.conf.bak" ] ||
        fail "the old target file was retired although a target was refused"
    for file in target lun mapping acl; do
        [ "$(grep -c '^\[' "$APP/$conf/iscsi_$file.conf")" -eq $((targets - 1)) ] || fail "$file sections"
    done
    grep -q 'target2$' "$APP/$conf/iscsi_target.conf" && fail "the hostile target was migrated"
    grep -q '^\[iSCSI_L2\]' "$APP/$conf/iscsi_lun.conf" && fail "the hostile target's LUN was migrated"
    grep -q 'shadow\|99999999999\|1215752191\|18446744073709551615' "$APP/$conf/iscsi_"*.conf &&
        fail "a hostile value reached the new files"
    # The good targets hold what they held; names run on without a gap.
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T1 name)" = Target-1 ] || fail "name of target 1"
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T3 name)" = Target-2 ] || fail "name of target 3"
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T4 max_sessions)" = 4 ] || fail "max_sessions of target 4"
    [ "$(section_value $conf/iscsi_lun.conf iSCSI_L4 bytes)" = 4294967296 ] || fail "LUN size of target 4"
    [ "$(section_value $conf/iscsi_lun.conf iSCSI_L1 rootpath)" = /volume1/.@iscsi/lun1.img ] || fail "LUN path"
    [ "$(section_value $conf/iscsi_mapping.conf iSCSI_MAP_T4_L4 lun)" = 3 ] || fail "mapped LUN of target 4"
done
