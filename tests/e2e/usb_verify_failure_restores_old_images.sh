# The package's zImage was damaged after its checksum list was made: it is
# installed, the boot partition fails its verification (result 21 in stage
# P), and the backed-up images are copied back with the partition's old
# checksum list (the old images beside the new list would never verify), and
# the boot partition is released.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

appliance app --model usb
package --model usb --link
flip_byte "$UPD/zImage" 5000
resign_package
usb_old_files "$APP"

run_updater
expect_status 21
expect_progress "P:-21"
expect_log "Failed to accomplish the update! (errno = 21)"
expect_syslog_order "fail to copy checksum file." "failed to verify images"
expect_no_syslog "fail to restore images."
expect_boot_released "$APP"

expect_boot_files "$APP" "$E2E_WORK/boot-old" "the boot partition should hold the old images and their checksum list"
[ ! -e "$APP/volume1/quilb@ckup/complete" ] || fail "the backup is still marked as the only copy"
expect_boot_verifies "$APP"
