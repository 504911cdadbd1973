# A USB-boot package without "zImage": the boot patch cannot be prepared
# ("Lake of zImage for upgrade"), result 19 in stage P; the boot partition
# keeps its files and is released.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

appliance app --model usb
package --model usb --link --without zImage
usb_old_files "$APP"

run_updater
expect_status 19
expect_progress "P:-19"
expect_log "Failed to accomplish the update! (errno = 19)"
expect_syslog_order "Lake of zImage for upgrade" "fail to initialize patch info"
expect_boot_released "$APP"
expect_boot_unchanged "$APP"
[ ! -e "$APP/volume1/quilb@ckup" ] || fail "a backup was made although the plan failed"
