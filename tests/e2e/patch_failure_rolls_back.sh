# rd.gz cannot be written: the first write of each of its three attempts
# fails. The run ends with result 20 in stage P and rolls back every partition
# the plan meant to rewrite, also those after rd.gz that the patch never
# reached, from the backup: the flash is byte-identical to what it was. The
# boot loader, identical to the installed one, was not planned and is not
# touched by the rollback either. The FIS directory's partition goes back
# first, since the old entries of the others are written into it. The backup
# is removed afterwards.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link --same-bootloader-as "$APP"
# A failed attempt makes one write, so the first writes of the three attempts
# are the first three writes.
for n in 1 2 3; do
    add_fault "$APP" "write /dev/mtd2 $n EIO"
done
before=$(flash_snapshot "$APP")

run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_no_log "Congratulation!!"
expect_syslog_order "Try to Write MTD Partition(/dev/mtd2), [0/3]" "write file [/dev/mtd2] error: (5)" \
    "Try to Write MTD Partition(/dev/mtd2), [1/3]" "Try to Write MTD Partition(/dev/mtd2), [2/3]" \
    "Try to Update [/dev/mtd2] 3 counts failed ..." "fail to patch new binaries!!" \
    "QUILMTDErasePartition(/dev/mtd7)..." "UPDTRollBack: skip recoverying [RedBoot]" \
    "QUILMTDErasePartition(/dev/mtd1)..." "QUILMTDErasePartition(/dev/mtd2)..." \
    "QUILMTDErasePartition(/dev/mtd3)..." "QUILMTDErasePartition(/dev/mtd4)..." \
    "QUILMTDErasePartition(/dev/mtd5)..." "QUILMTDErasePartition(/dev/mtd6)..." \
    "Turn on the reinstall library flag...!!" "UPDTBackupRemove("
expect_no_syslog "Try to Erase MTD Partition(/dev/mtd3)"
expect_no_syslog "QUILMTDErasePartition(/dev/mtd0)"
expect_no_syslog "UPDTRollBack() fail"
expect_same_flash "$before" "$APP" "the rollback did not restore the flash"
[ "$(model_requests "$APP" /dev/mtd0 erase)" = 0 ] || fail "the boot loader was erased"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
for staged in QuilUpgrade.tar QuilUpgrade.tar.gz; do
    [ ! -e "$APP/volume1/$staged" ] || fail "the system archive was staged after a failed patch"
done
