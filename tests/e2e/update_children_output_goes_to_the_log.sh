# A successful update of an old release keeps the terminal for the updater's
# own lines: what the programs it runs print (dd's record counts, mount's
# complaint about the staged archive) is in the update log, between the
# updater's lines, and not on the terminal.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --build 1000 --config 1000
package --model eight "${SMALL_FLASH[@]}" --build 2700
run_updater
expect_status 0
expect_log "Congratulation!! The update has been completed!!"

log=$APP/var/log/quilupdate.log
# child line pattern | what prints it
children=(
    "^[0-9]+\+[0-9]+ records (in|out)$|dd"
    "^[0-9]+ bytes .* copied|dd"
    "^mount: |mount"
)
for entry in "${children[@]}"; do
    E2E_CASE=${entry##*|}
    pattern=${entry%|*}
    grep -qE -- "$pattern" "$log" || fail "the update log lacks the line: $pattern"
    ! grep -qE -- "$pattern" "$E2E_WORK/updater.out" ||
        fail "on the terminal: $(grep -E -- "$pattern" "$E2E_WORK/updater.out" | head -n 1)"
done
E2E_CASE=
# The children's lines come between the update's first and last lines.
first=$(grep -n 'Start of the update...' "$log" | tail -n 1 | cut -d: -f1)
last=$(grep -n 'Congratulation!!' "$log" | tail -n 1 | cut -d: -f1)
child=$(grep -nE 'records in$' "$log" | head -n 1 | cut -d: -f1)
[ "$first" -lt "$child" ] && [ "$child" -lt "$last" ] || fail "the programs' lines are not inside the update's"
