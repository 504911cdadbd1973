# The FIS directory has lost its end marker: every byte after the last entry
# is 0 up to the end of its partition, so reading it runs off the device. The
# partition table cannot be read: result 18 in stage P, no backup, no change
# to the flash.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link
fis_list "$APP" > /dev/null || fail "the new appliance's FIS directory is unreadable"
# The model now runs; it takes the changed partition file in at its next
# request.
dir="$APP/dev/mtd7"
entries=$(fis_entries "$APP" | wc -l)
size=$(stat -c %s "$dir")
head -c $((size - entries * 256)) /dev/zero | dd of="$dir" bs=256 seek="$entries" conv=notrunc status=none
! fis_entries "$APP" > /dev/null || fail "the directory still has an end marker"
before=$(flash_snapshot "$APP")

run_updater
expect_status 18
expect_progress "P:-18"
expect_log "Failed to accomplish the update! (errno = 18)"
expect_syslog "QUILMTDGetPartitionInfo("
expect_syslog "failed to read from /dev/mtd7(errno = "
expect_syslog_order "failed to read from /dev/mtd7" "fail to get partition info"
expect_no_syslog "number of partitions ="
expect_no_syslog "b@ckup"
expect_same_flash "$before" "$APP" "the flash changed although its partition table is unreadable"
