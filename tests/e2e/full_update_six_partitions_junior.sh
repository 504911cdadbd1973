# A full update of a six-partition ("junior") flash appliance: the FIS
# directory lives on /dev/mtd5, every partition holds exactly its new image
# afterwards, every FIS entry keeps its place and carries the new image's
# length, and the backup is gone.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model six "${SMALL_FLASH[@]}"
# Image lengths that differ from the installed ones; zImage ends one byte
# into an erase block.
package --model six --appliance "$APP" --link --size zImage=$((73 * 4096 + 1)) --size vendor=12345 \
    --size "RedBoot Config=4096"
old_entries=$(fis_entries "$APP") || fail "the installed FIS directory has no end marker"
[ "$(echo "$old_entries" | wc -l)" -eq 6 ] || fail "the junior flash should have 6 FIS entries"

run_updater
expect_status 0
expect_progress "R:0"
expect_log "Start of the update..."
expect_log "Congratulation!! The update has been completed!!"
expect_no_log "Failed to accomplish the update!"
expect_syslog "This is junior, gszDevMtdPartition=[/dev/mtd5]"
expect_no_syslog "This is not junior"
expect_syslog "number of partitions = [6]"
expect_no_engine_failure

expect_new_flash "$APP" "${SIX_ROWS[@]}"
new_entries=$(fis_entries "$APP") || fail "the new FIS directory has no end marker"
[ "$(echo "$new_entries" | wc -l)" -eq 6 ] || fail "the FIS directory no longer has 6 entries"
# Same places and sizes as before, new data lengths.
[ "$(echo "$old_entries" | cut -d'|' -f1-3)" = "$(echo "$new_entries" | cut -d'|' -f1-3)" ] ||
    fail "partitions moved: $(diff <(echo "$old_entries") <(echo "$new_entries"))"
expect_fis_entry "$APP" zImage "$(echo "$old_entries" | grep '^zImage|' | cut -d'|' -f2,3 | tr '|' ' ') $((73 * 4096 + 1))"
fis_list "$APP" | grep -q "^end marker: entry 6 " || fail "fis-list does not find the end marker after 6 entries"

# Every partition was backed up before it was rewritten, and each one written
# once.
for row in "${SIX_ROWS[@]}"; do
    name=$(row_name "$row")
    expect_syslog_match "copy \[$(row_device "$row")\] to \[.*b@ckup/mtd_$(ere_quote "$name")\]"
    expect_syslog "UPDTDoPatch: Finish updating [$name]"
    [ "$(model_requests "$APP" "$(row_device "$row")" erase)" = 1 ] || fail "$name was erased more than once"
done
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
