# A resize moves rd.gz and AllLib.tgz; zImage and rd.gz are written at their
# new places, then AllLib.tgz cannot be erased in any of its three attempts.
# The rollback puts every planned partition back at its old place and size
# with its old content and FIS entry: the flash, its FIS directory and the
# model's partition places are byte-identical to what they were.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
read -r _ rd_size _ <<< "$(fis_entry "$APP" rd.gz)"
package --model eight --appliance "$APP" --link --grow zImage=2blocks --size rd.bin=$((rd_size - 2 * 4096))
for n in 1 2 3; do
    add_fault "$APP" "erase /dev/mtd3 $n EIO"
done
before=$(flash_snapshot "$APP")

run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_syslog_order "NEED RESIZE THE PARTITION" "UPDTDoPatch: Finish updating [zImage]" \
    "UPDTDoPatch: Finish updating [rd.gz]" "Could not erase MTD device: /dev/mtd3" \
    "Try to Update [/dev/mtd3] 3 counts failed ..." "fail to patch new binaries!!" \
    "UPDTRollBack: skip recoverying [FIS Directory]" "QUILMTDErasePartition(/dev/mtd1)..." \
    "QUILMTDErasePartition(/dev/mtd2)..." "QUILMTDErasePartition(/dev/mtd3)..."
expect_no_syslog "UPDTRollBack() fail"
# The patch had moved rd.gz and AllLib.tgz; the rollback moved them back
# (one geometry request each way).
for device in /dev/mtd1 /dev/mtd2 /dev/mtd3; do
    [ "$(model_requests "$APP" "$device" geometry)" = 2 ] || fail "$device was not placed twice"
done
expect_same_flash "$before" "$APP" "the rollback did not restore the flash and its partition places"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
