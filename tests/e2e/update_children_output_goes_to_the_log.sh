# The terminal is kept for the updater's own lines: what the programs it runs
# print (mount's complaint about the staged archive in a successful update of
# an old release, dd's record counts in a rollback) is in the update log,
# between the updater's lines, and not on the terminal.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

# expect_children_in_log LAST_LINE PATTERN|PROGRAM...: every pattern in the
# update log and not on the terminal, the first line of the first program
# between the update's first line and LAST_LINE.
expect_children_in_log() {
    local last_line=$1 entry pattern first last child
    shift
    local log=$APP/var/log/quilupdate.log
    for entry in "$@"; do
        E2E_CASE=${entry##*|}
        pattern=${entry%|*}
        grep -qE -- "$pattern" "$log" || fail "the update log lacks the line: $pattern"
        ! grep -qE -- "$pattern" "$E2E_WORK/updater.out" ||
            fail "on the terminal: $(grep -E -- "$pattern" "$E2E_WORK/updater.out" | head -n 1)"
    done
    E2E_CASE=
    pattern=${1%|*}
    first=$(grep -n 'Start of the update...' "$log" | tail -n 1 | cut -d: -f1)
    last=$(grep -nF -- "$last_line" "$log" | tail -n 1 | cut -d: -f1)
    child=$(grep -nE -- "$pattern" "$log" | head -n 1 | cut -d: -f1)
    [ "$first" -lt "$child" ] && [ "$child" -lt "$last" ] || fail "the programs' lines are not inside the update's"
}

# A successful update of an old release: mount complains about the staged archive.
appliance app --model eight "${SMALL_FLASH[@]}" --build 1000 --config 1000
package --model eight "${SMALL_FLASH[@]}" --build 2700
run_updater
expect_status 0
expect_log "Congratulation!! The update has been completed!!"
expect_children_in_log "Congratulation!!" "^mount: |mount"

# A partition that cannot be erased: the rollback's dd reports its records.
appliance rollback --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
for n in 1 2 3; do
    add_fault "$APP" "erase /dev/mtd4 $n EIO"
done
run_updater
expect_status 20
expect_children_in_log "Failed to accomplish the update!" \
    "^[0-9]+\+[0-9]+ records (in|out)$|dd" "^[0-9]+ bytes .* copied|dd"
