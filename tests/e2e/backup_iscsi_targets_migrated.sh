# The old iSCSI target file becomes the target, LUN, mapping and access
# files, and is kept as /etc/iscsitrg.conf.bak. When a target cannot be
# migrated, what was added for it is taken back, the old file stays and the
# step fails; the next run migrates what is left without adding a target twice.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

old_release_appliance
targets=$(grep -c '^\[' "$APP/etc/iscsitrg.conf")

# A LUN file that cannot be written (a directory in its place): every target fails.
mkdir "$APP/usr/quil/etc/iscsi_lun.conf"
upgrade before_service_start
expect_status 255
expect_syslog "UpdateMigrateISCSIConf, err=-1"
expect_syslog "Failed to Update lun lid:1 name:iqn.2004-04.com.quil:nas01.target1"
[ -f "$APP/etc/iscsitrg.conf" ] || fail "the old target file was retired although targets failed"
[ "$(grep -c '^\[' "$APP/usr/quil/etc/iscsi_target.conf" || true)" -eq 0 ] || fail "a failed target was kept"
[ "$(grep -c '^\[' "$APP/usr/quil/etc/iscsi_acl.conf" || true)" -eq 0 ] || fail "a failed target's access entry was kept"

# The next run migrates every target.
rmdir "$APP/usr/quil/etc/iscsi_lun.conf"
upgrade before_service_start
expect_syslog "UpdateMigrateISCSIConf, err=0"
[ ! -e "$APP/etc/iscsitrg.conf" ] && [ -f "$APP/etc/iscsitrg.conf.bak" ] || fail "the old file was not retired"
for file in target lun mapping acl; do
    [ "$(grep -c '^\[' "$APP/usr/quil/etc/iscsi_$file.conf")" -eq "$targets" ] || fail "$file sections"
done
conf=usr/quil/etc
[ "$(section_value $conf/iscsi_target.conf iSCSI_T1 name)" = Target-1 ] || fail "name of target 1"
[ "$(section_value $conf/iscsi_target.conf iSCSI_T8 name)" = Target-8 ] || fail "name of target 8"
[ "$(section_value $conf/iscsi_target.conf iSCSI_T1 iqn)" = iqn.2004-04.com.quil:nas01.target1 ] || fail "iqn"
# target1: CHAP with mutual; target3: one-way CHAP; target2: none.
for case in "1 yes yes mchap1" "3 yes no " "2 no no "; do
    read -r tid authen mutual muser <<< "$case"
    E2E_CASE="target $tid"
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T$tid authen)" = "$authen" ] || fail authen
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T$tid mutual)" = "$mutual" ] || fail mutual
    [ "$(section_value $conf/iscsi_target.conf iSCSI_T$tid mutual_username)" = "$muser" ] || fail mutual_username
done
E2E_CASE=
[ "$(section_value $conf/iscsi_target.conf iSCSI_T1 hdr_chksum)" = yes ] || fail "header digest"
[ "$(section_value $conf/iscsi_target.conf iSCSI_T1 max_sessions)" = 1 ] || fail "max_sessions default"
[ "$(section_value $conf/iscsi_lun.conf iSCSI_L2 bytes)" = 2147483648 ] || fail "LUN size"
[ "$(section_value $conf/iscsi_lun.conf iSCSI_L2 pre_alloc)" = yes ] || fail "pre_alloc"
[ "$(section_value $conf/iscsi_lun.conf iSCSI_L1 pre_alloc)" = no ] || fail "pre_alloc default"
[ "$(section_value $conf/iscsi_lun.conf iSCSI_L3 rootpath)" = /dev/sdb3 ] || fail "device LUN"
[ "$(section_value $conf/iscsi_mapping.conf iSCSI_MAP_T2_L2 lun)" = 1 ] || fail "mapped LUN"
[ "$(section_value $conf/iscsi_mapping.conf iSCSI_MAP_T1_L1 lun)" = 0 ] || fail "mapped LUN default"
[ "$(section_value $conf/iscsi_acl.conf iSCSI_ACL_T1_iqn.2000-01.com.quil:default.acl authority)" = 3 ] || fail "acl"
[ "$(stat -c %a "$APP/$conf/iscsi_target.conf")" = 600 ] || fail "the target file with CHAP passwords is readable by others"
expect_no_syslog "chapsecret"

# A run after the migration: the old file is gone, the step finds nothing to
# do and changes nothing.
before=$(snapshot | grep -v ' etc/crontab$')
upgrade before_service_start
expect_status 0
expect_syslog "UpdateMigrateISCSIConf, err=0"
[ "$(snapshot | grep -v ' etc/crontab$')" = "$before" ] || fail "the run after the migration changed a file"
