# The configuration-upgrade mode (-c EVENT -p VERSIONFILE), run by the boot
# scripts: an unknown event name, a missing version file or one without a
# usable build number is refused with 255 before any step runs, and says why
# on standard error; a good call exits 0. Like every run it first writes A:0
# and "Start of the update...", and it never enters the update mode.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
mkdir -p "$APP/prev"
printf 'majorversion="4"\nminorversion="0"\n' > "$APP/prev/nobuild"
printf 'buildnumber="0"\n' > "$APP/prev/zero"
printf 'buildnumber="abc"\n' > "$APP/prev/abc"
printf 'buildnumber=\n' > "$APP/prev/novalue"
printf 'buildnumber=""\n' > "$APP/prev/empty"
# A build above every step's, at an event of no step: nothing to upgrade.
printf 'buildnumber="99999"\n' > "$APP/prev/newest"
flash_before=$(flash_digest "$APP")
update_before=$(cd "$UPD" && find . -printf '%p %s\n' | sort)

# arguments | status | system-log line (extended regex)
cases=(
    "-c All -p /prev/newest|255|bad parameters: All$"
    "-c before_network -p /prev/newest|255|bad parameters: before_network$"
    "-c before_service_start|255|:[0-9]+ bad parameters$"
    "-c before_service_start -p /prev/missing|255|failed to get buildnumber from /prev/missing$"
    "-c before_service_start -p /prev/nobuild|255|failed to get buildnumber from /prev/nobuild$"
    "-c before_service_start -p /prev/novalue|255|failed to get buildnumber from /prev/novalue$"
    "-c before_service_start -p /prev/empty|255|bad original version number: , event: before_service_start$"
    "-c before_service_start -p /prev/zero|255|bad original version number: 0, event: before_service_start$"
    "-c before_space_assemble -p /prev/abc|255|bad original version number: abc, event: before_space_assemble$"
    "-c before_scemd_start -p /prev/newest|0|Original version number before upgrade: 99999, event: before_scemd_start$"
    "-p /prev/newest -c before_scemd_start|0|Original version number before upgrade: 99999, event: before_scemd_start$"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r arguments status line <<< "$case"
    read -r -a argv <<< "$arguments"
    clear_reports

    run_updater "${argv[@]}"
    expect_status "$status"
    expect_syslog_match "$line"
    expect_progress "A:0"
    expect_log "Start of the update..."
    expect_no_log "Failed to accomplish the update!"
    expect_no_syslog "This is not junior" # the update mode did not run
    if [ "$status" != 0 ]; then
        # The caller is told why on standard error.
        grep -q '^updater: ' "$E2E_WORK/updater.out" || fail "no reason on standard error: $(cat "$E2E_WORK/updater.out")"
        expect_no_syslog "Original version number before upgrade"
        expect_no_syslog "update config for version"
    fi
    expect_no_message
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
[ "$(cd "$UPD" && find . -printf '%p %s\n' | sort)" = "$update_before" ] || fail "the update directory changed"
