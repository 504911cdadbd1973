# The package's checksum list has no line for rd.bin: the installation copies
# zImage, then fails at rd.bin (result 20 in stage P). The backed-up images
# are copied back, so the boot partition holds exactly its old files (the new
# checksum list was never copied), and it is released.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

appliance app --model usb
package --model usb --link
sed -i '/rd\.bin/d' "$UPD/checksum.quil"
resign_package
usb_old_files "$APP"

run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_syslog_order "Fail to get checksum. [" "failed to install images"
expect_no_syslog "fail to restore images."
expect_boot_released "$APP"
expect_boot_unchanged "$APP"
for image in zImage rd.bin vendor; do
    cmp -s "$E2E_WORK/boot-old/$image" "$APP/volume1/quilb@ckup/$image" || fail "quilb@ckup lacks the old $image"
done
