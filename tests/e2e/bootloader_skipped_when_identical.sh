# A package whose boot loader image is the one already on the flash: the plan
# pads it with erased bytes to the partition's length, finds the same
# checksum and leaves /dev/mtd0 alone (never erased, never written), while
# every other partition gets its new image.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link --same-bootloader-as "$APP"
mtd0_before=$(sha256sum < "$APP/dev/mtd0")
redboot_entry=$(fis_entry "$APP" RedBoot)

run_updater
expect_status 0
expect_progress "R:0"
expect_log "Congratulation!! The update has been completed!!"
expect_syslog "Skipping RedBoot.msys due to the checksum matches"
expect_syslog "PATCHINFO: part[RedBoot] file[RedBoot.msys]"
expect_syslog_order "Skipping RedBoot.msys due to the checksum matches" "UPDTDoPatch: skip updating [RedBoot]" \
    "UPDTDoPatch: Finish updating [zImage]"
expect_no_syslog "Try to Erase MTD Partition(/dev/mtd0)"
expect_no_engine_failure

[ "$(sha256sum < "$APP/dev/mtd0")" = "$mtd0_before" ] || fail "/dev/mtd0 changed"
[ "$(model_requests "$APP" /dev/mtd0 erase)" = 0 ] || fail "/dev/mtd0 was erased"
[ "$(model_requests "$APP" /dev/mtd0 write)" = 0 ] || fail "/dev/mtd0 was written"
expect_fis_entry "$APP" RedBoot "$redboot_entry"
expect_new_flash "$APP" "${EIGHT_ROWS[@]:1}"
[ ! -e "$APP/tmp/imgbuff.tmp" ] || fail "the padded copy of the boot loader was left in /tmp"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
