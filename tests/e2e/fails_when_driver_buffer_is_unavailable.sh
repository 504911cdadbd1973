# The MTD driver buffer is reserved before the flash is touched and released
# at the end. A reservation that fails ends the run in stage A with code 23;
# a release that fails turns a finished update into code 23; both ask the
# user to reboot and upgrade again. A kernel without the call (ENOSYS)
# updates normally.
source "$(dirname "$0")/lib.bash"

reboot_sentence="Please reboot the system and upgrade immediately."

# --- The reservation fails: nothing is written.
E2E_CASE="reserve fails"
appliance reserve --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
driver_buffer_fails reserve 12
flash_before=$(flash_digest "$APP")
run_updater
expect_status 23
expect_progress "A:-23"
expect_message "$reboot_sentence"
expect_syslog_order "orgBuildNumber = 2200, newBuildNumber=2300" \
    "fail to malloc mtd driver buffer, error = 12, Cannot allocate memory" \
    "Failed to accomplish the update! (errno = 23)"
expect_log "Failed to accomplish the update! (errno = 23)"
expect_no_syslog "skip bootloader update"
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
[ -e "$UPD/hda1.tgz" ] && [ ! -e "$APP/volume1/QuilUpgradePackages" ] || fail "the archive was staged"

# --- The release fails: the update is done, but reported as failed.
E2E_CASE="release fails"
appliance release --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
driver_buffer_fails release 5
flash_before=$(flash_digest "$APP")
run_updater
expect_status 23
expect_progress "R:-23"
expect_message "$reboot_sentence"
expect_syslog_order "Congratulation!! The update has been completed!!" \
    "fail to malloc mtd driver buffer, error = 5, Input/output error" \
    "Failed to accomplish the update! (errno = 23)"
expect_log "Congratulation!! The update has been completed!!"
expect_log "Failed to accomplish the update! (errno = 23)"
[ "$(flash_digest "$APP")" != "$flash_before" ] || fail "the flash was not updated"
expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
[ -d "$APP/volume1/QuilUpgradePackages" ] || fail "the packages were not staged"

# --- No such call in the kernel: reserving and releasing count as done.
E2E_CASE="ENOSYS"
appliance enosys --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
driver_buffer_fails reserve 38
driver_buffer_fails release 38
run_updater
expect_status 0
expect_progress "R:0"
expect_no_message
[ "$(grep -cF "fail to malloc mtd driver buffer, error = 38, Function not implemented" "$APP/var/log/messages")" -eq 2 ] ||
    fail "reserving and releasing should each log their ENOSYS"
expect_log "Congratulation!! The update has been completed!!"
expect_no_log "Failed to accomplish the update!"
expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
