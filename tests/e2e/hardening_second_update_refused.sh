# Two updates on one appliance: while one runs (held in its bootloader
# script, with the run lock), a second update-mode run refuses at once with
# 14 and a sentence for the user, before it touches anything: the flash, the
# backup, the staging and the running update's progress file and update log
# stay as they were. A configuration upgrade (-c) runs beside it and leaves
# the progress file alone too. After the first one ends (0), a new update
# runs; and a kill -9 of a held update frees the lock as well.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_hardening.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
printf 'buildnumber="99999"\n' > "$APP/tmp/newest"
hold_update
flash_before=$(flash_digest "$APP")

start_held_update
expect_progress "P:0"
log_before=$(cat "$APP/var/log/quilupdate.log")

for options in "" "-g" "-r /volume1" "-x"; do
    E2E_CASE="second update $options"
    : > "$APP/var/log/messages"
    read -r -a argv <<< "$options"
    run_updater "${argv[@]}"
    expect_status 14
    expect_progress "P:0"
    expect_message "Another update is in progress. Please wait until it has finished."
    expect_syslog "another update is running (/tmp/update.lock is locked); this one changes nothing"
    expect_no_syslog "gszDevMtdPartition"
    [ "$(cat "$APP/var/log/quilupdate.log")" = "$log_before" ] || fail "the update log changed"
    [ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
    [ ! -e "$UPD/b@ckup" ] || fail "a backup was made"
done
E2E_CASE=

# A configuration upgrade beside the running update works and does not
# write over its progress.
run_updater -c before_scemd_start -p /tmp/newest
expect_status 0
expect_syslog_match "Original version number before upgrade: 99999, event: before_scemd_start$"
expect_progress "P:0"

release_update
[ "$HELD_STATUS" -eq 0 ] || fail "the held update ended with $HELD_STATUS: $(tail -n 5 "$APP/var/log/messages")"
expect_progress "R:0"
[ "$(flash_digest "$APP")" != "$flash_before" ] || fail "the held update did not write the flash"

# The lock went with the run: another update runs. (The first one moved the
# archive and the packages onto the volume: a package that lists them is no
# longer whole, so the package as it now stands is signed again.)
resign_package
run_updater
expect_status 0
expect_progress "R:0"

# A held update killed with SIGKILL leaves no lock behind.
hold_update
start_held_update
kill -9 "$HELD_PID"
wait "$HELD_PID" 2> /dev/null || true
: > "$HOLD_RELEASE"
rm -f "$UPD/uboot_do_upd.sh"
resign_package
run_updater
expect_status 0
