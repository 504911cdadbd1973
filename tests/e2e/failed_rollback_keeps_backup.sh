# rd.gz cannot be written, and the rollback that follows fails too (zImage's
# partition cannot be put back at its old place). The flash is then mixed and
# "b@ckup" holds the only copy of the old partitions: the run keeps it, says
# so, and still reports the patch failure (20).
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link --same-bootloader-as "$APP"
for n in 1 2 3; do
    add_fault "$APP" "write /dev/mtd2 $n EIO"
done
# The patch moves zImage's partition once; the rollback's request is the second.
add_fault "$APP" "geometry /dev/mtd1 2 EIO"

run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_syslog_order "fail to patch new binaries!!" "UPDTRollBack: QUILMTDModifyPartitionSize() fail" \
    "UPDTRollBack() fail" "keep $UPD/b@ckup: the rollback did not complete"
! grep -q 'UPDTBackupRemove' "$APP/var/log/messages" || fail "the backup was removed"
for row in "${EIGHT_ROWS[@]}"; do
    name=$(row_name "$row")
    [ -s "$UPD/b@ckup/mtd_$name" ] || fail "b@ckup lacks the copy of $name"
done
