# The updater opens the directory it was started from and returns to it at
# the end. A start directory that cannot be opened ends the run at once with
# code 1 (A:-1, nothing analysed, the MTD driver buffer never asked for); one
# that cannot be entered again at the end turns a finished update into code 2.
source "$(dirname "$0")/lib.bash"

# run_from MODE: runs the package's updater from a start directory with that
# mode. Root may open and enter any directory, so the updater runs without
# the capabilities that override file permissions.
run_from() {
    local start="$E2E_WORK/start-$1"
    mkdir "$start"
    chmod "$1" "$start"
    set +e
    (cd "$start" && UPDATER_ROOT="$APP" setpriv --bounding-set -dac_override,-dac_read_search "$UPD/updater") \
        > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
}

# --- Not readable: the run ends before anything else.
E2E_CASE="mode 000"
appliance unreadable --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
# A reservation of the driver buffer would now leave a line in the system log.
stop_after_analysis
flash_before=$(flash_digest "$APP")
run_from 000
expect_status 1
expect_progress "A:-1"
expect_syslog_order "This is not junior, gszDevMtdPartition=[/dev/mtd7]" \
    "fail to open current directory. errno=13, Permission denied" "Failed to accomplish the update! (errno = 1)"
expect_log "Start of the update..."
expect_log "Failed to accomplish the update! (errno = 1)"
expect_no_syslog "fail to chdir"
expect_no_syslog "orgBuildNumber"
expect_no_syslog "fail to malloc mtd driver buffer"
expect_no_message
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"

# --- Closed while the update runs: the update is done, the return fails.
# The package's bootloader script takes the permissions away.
E2E_CASE="closed during the update"
appliance closed --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}" --bootloader-script
echo 'chmod 000 "$E2E_START"' > "$UPD/uboot_do_upd.sh"
resign_package
export E2E_START="$E2E_WORK/start-755"
run_from 755
expect_status 2
expect_progress "R:-2"
expect_syslog_order "Congratulation!! The update has been completed!!" "Failed to accomplish the update! (errno = 2)"
expect_log "Congratulation!! The update has been completed!!"
expect_log "Failed to accomplish the update! (errno = 2)"
expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
[ -d "$APP/volume1/QuilUpgradePackages" ] || fail "the packages were not staged"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup stayed"
expect_no_message
