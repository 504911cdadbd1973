# The update directory's path holds a quote, ";", "$(...)", a backquote and
# blanks, and a partition cannot be erased: the backup's copies, the
# rollback's dd and the removal of the backup all carry the path and take it
# literally. The rollback restores a
# byte-identical flash and nothing the path spells is run.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

hostile="it's;\$(touch MARK1) \`touch MARK2\` \"x"
mkdir -p "$E2E_WORK/$hostile"
APP="$E2E_WORK/$hostile/app"
"$SIMCTL_BIN" appliance "$APP" --model eight "${SMALL_FLASH[@]}" > "$E2E_WORK/simctl.out" 2>&1 ||
    { cat "$E2E_WORK/simctl.out" >&2; fail "simctl appliance in a hostile directory"; }
UPD="$APP/volume1/upd@te"
package --model eight --appliance "$APP" --link
for n in 1 2 3; do
    add_fault "$APP" "erase /dev/mtd4 $n EIO"
done
before=$(flash_snapshot "$APP")

cd "$E2E_WORK"
run_updater
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_syslog_match "copy \[/dev/mtd0\] to \[.*b@ckup/mtd_RedBoot\]$"
expect_syslog "Try to Update [/dev/mtd4] 3 counts failed ..."
expect_syslog_match "input from \[.*b@ckup/mtd_vendor\]$"
expect_no_syslog "UPDTRollBack() fail"
expect_same_flash "$before" "$APP" "the rollback did not restore the flash"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
found=$(find "$E2E_WORK" -name 'MARK[0-9]' | head -n 1)
[ -z "$found" ] || fail "a command spelled by the path ran: $found"
