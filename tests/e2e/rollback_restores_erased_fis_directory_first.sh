# Every partition but the last has its new image when the FIS directory's own
# partition fails in all three attempts at its first write, after it was
# erased. The rollback puts that partition back first, so that the old
# entries of the other partitions can be written into it again, and then
# restores every other partition: the flash is byte-identical to what it was.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link
for n in 1 2 3; do
    add_fault "$APP" "write /dev/mtd7 $n EIO"
done
before=$(flash_snapshot "$APP")

run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_syslog_order "UPDTDoPatch: Finish updating [RedBoot Config]" "Try to Erase MTD Partition(/dev/mtd7), [2/3]" \
    "Try to Update [/dev/mtd7] 3 counts failed ..." "fail to patch new binaries!!" \
    "QUILMTDErasePartition(/dev/mtd7)..." "b@ckup/mtd_FIS Directory]" \
    "QUILMTDErasePartition(/dev/mtd0)..." "QUILMTDErasePartition(/dev/mtd6)..." \
    "Turn on the reinstall library flag...!!"
expect_no_syslog "QUILMTDModifyFISEntry() fail"
expect_no_syslog "UPDTRollBack() fail"
expect_same_flash "$before" "$APP" "the rollback did not restore the flash"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
