# The backup directory cannot be created: the update directory is on a
# read-only mount. The run ends with result 15 in stage P before anything is
# erased, and the flash is as it was.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
flash_private_mounts "$@"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link
before=$(flash_snapshot "$APP")
mount --bind "$UPD" "$UPD"
mount -o remount,ro,bind "$UPD"

run_updater
umount "$UPD"
expect_status 15
expect_progress "P:-15"
expect_log "Failed to accomplish the update! (errno = 15)"
expect_syslog_order "b@ckup: Read-only file system" "fail to backup old patch info "
expect_no_syslog "Try to Erase"
expect_no_syslog "): copy [/dev/mtd"
expect_same_flash "$before" "$APP" "the flash changed although the backup failed"
[ ! -e "$UPD/b@ckup" ] || fail "a backup directory appeared on a read-only update directory"
