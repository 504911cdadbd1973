# The FIS directory lists a ninth partition that the eight-partition layout
# has no device for. The plan only looks at the layout's partitions and
# passes; the backup copies the partitions in directory order and stops at
# the unknown one: result 15 in stage P, nothing on the flash changed, and
# the partial backup is left behind to be looked at.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
add_partition "$APP" "spare" 8192 '\125'
package --model eight --appliance "$APP" --link
before=$(flash_snapshot "$APP")
fis_list "$APP" | grep -q "^8 *spare " || fail "fis-list does not show the added partition"

run_updater
expect_status 15
expect_progress "P:-15"
expect_log "Failed to accomplish the update! (errno = 15)"
expect_no_log "Congratulation!!"
expect_syslog "unknown partition name [spare]"
expect_syslog "UPDTBackupOldPartition("
expect_syslog_order "b@ckup/mtd_FIS Directory]" "fail to get device path" "fail to backup old patch info "
expect_no_syslog "Try to Erase"
expect_same_flash "$before" "$APP" "the flash changed although the backup failed"
[ -d "$UPD/b@ckup" ] || fail "the backup directory of a failed backup should stay"
for row in "${EIGHT_ROWS[@]}"; do
    cmp -s "$UPD/b@ckup/mtd_$(row_name "$row")" "$APP$(row_device "$row")" ||
        fail "the backup of $(row_name "$row") is not the whole partition"
done
for staged in QuilUpgrade.tar QuilUpgrade.tar.gz; do
    [ ! -e "$APP/volume1/$staged" ] || fail "the system archive was staged after a failure"
done
