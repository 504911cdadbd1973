# The package's kernel is too large for the boot partition (its free space
# plus the space of the images it replaces): result 16 in stage P, before any
# backup; the boot partition keeps its files and is released.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

appliance app --model usb
package --model usb --link --size zImage=15M
usb_old_files "$APP"

run_updater
expect_status 16
expect_progress "P:-16"
expect_log "Failed to accomplish the update! (errno = 16)"
expect_syslog "not enough space. -"
expect_syslog_order "not enough space. -" "not enough size for upgrade"
expect_boot_released "$APP"
expect_boot_unchanged "$APP"
[ ! -e "$APP/volume1/quilb@ckup" ] || fail "a backup was made although the space test failed"
