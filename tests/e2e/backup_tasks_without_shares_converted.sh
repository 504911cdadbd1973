# An old release on which no share was ever made (simctl --no-shares: no
# share sections, an empty USB backup share list, backup tasks with empty
# share lists) boots after the update: the USB backup becomes the local task
# "MyBackupSet" with an empty folder list, and every network and cloud task
# is converted, none left with its share list. A second boot changes no task.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_backup.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --build 552 --config 552 --no-shares
cp "$APP/etc.defaults/VERSION" "$E2E_WORK/previous.VERSION"
[ "$(get_key etc/quilinfo.conf usbbkpshares)" = "" ] || fail "the old release lists USB backup shares"
! grep -q '^\[share\|^\[Public\]' "$APP/usr/quil/etc/smb.conf" || fail "the old release has shares"
net_tasks=$(grep -c '^\[' "$APP/etc/quilnetbkp.conf")
cloud_tasks=$(grep -c '^\[' "$APP/etc/quilnetbkps3.conf")
[ "$(grep -c 'bkp_shares=""' "$APP/etc/quilnetbkp.conf")" -eq "$net_tasks" ] || fail "a network task lists shares"

# boot N: the N-th boot of $APP, its report in $E2E_WORK/bootN.txt.
boot() {
    : > "$APP/var/log/messages"
    "$SIMCTL_BIN" boot "$APP" --previous "$E2E_WORK/previous.VERSION" --updater "$UPDATER_BIN" \
        > "$E2E_WORK/boot$1.txt" 2>&1 || true
    grep -q '^before_service_start: exit' "$E2E_WORK/boot$1.txt" || fail "boot $1 did not run: $(cat "$E2E_WORK/boot$1.txt")"
}
# tasks_converted FILE COUNT: COUNT tasks, each with its folder list and none
# with its share list.
tasks_converted() {
    local file=$APP/$1
    [ "$(grep -c '^\[' "$file")" -eq "$2" ] || fail "$1: tasks lost or added"
    [ "$(grep -c '^[[:space:]]*bkp_folders=' "$file")" -eq "$2" ] || fail "$1: a task has no folder list"
    ! grep -q 'bkp_shares=' "$file" || fail "$1: $(grep -c 'bkp_shares=' "$file") tasks keep their share list"
}

boot 1
[ "$(section_value etc/quillocalbkp.conf MyBackupSet dest_type)" = usbbkp ] || fail "no local task"
grep -q '^[[:space:]]*bkp_folders=""$' "$APP/etc/quillocalbkp.conf" || fail "the local task has no empty folder list"
tasks_converted etc/quillocalbkp.conf 1
tasks_converted etc/quilnetbkp.conf "$net_tasks"
tasks_converted etc/quilnetbkps3.conf "$cloud_tasks"
expect_no_syslog "Fail to convert bkp_share to bkp_folder"
expect_no_syslog "Failed to UpdateLocalBkpConf"

tasks() { cat "$APP/etc/quillocalbkp.conf" "$APP/etc/quilnetbkp.conf" "$APP/etc/quilnetbkps3.conf"; }
before=$(tasks)
boot 2
[ "$before" = "$(tasks)" ] || fail "the second boot changed a backup task"
