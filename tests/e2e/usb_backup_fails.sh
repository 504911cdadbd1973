# The backup directory on the volume cannot be made ("quilb@ckup" is a plain
# file there): result 15 in stage P; nothing is installed, the boot partition
# keeps its files and is released.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

appliance app --model usb
package --model usb --link
echo "not a directory" > "$APP/volume1/quilb@ckup"
usb_old_files "$APP"

run_updater
expect_status 15
expect_progress "P:-15"
expect_log "Failed to accomplish the update! (errno = 15)"
expect_syslog_order "fail to create quilb@ckup." "failed to backup images"
expect_no_syslog "failed to install images"
expect_boot_released "$APP"
expect_boot_unchanged "$APP"
