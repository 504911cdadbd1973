# Only a newer build may be installed: the same or an older build number is
# refused with code 10 before anything is touched. A newer build passes, and
# the update log records the versions, the build phase read as a number.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --build 2200
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
flash_before=$(flash_digest "$APP")

# update's build number | build phase | code | update-log line of an accepted update
cases=(
    "2200|0|10|-"
    "2100|0|10|-"
    "2201|0|23|Upgrade from version 4.0.0.2200 to version 4.0.0.2201"
    "2201|3|23|Upgrade from version 4.0.0.2200 to version 4.0.3.2201"
    "2201|beta|23|Upgrade from version 4.0.0.2200 to version 4.0.0.2201"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r build phase code line <<< "$case"
    set_key "${UPD#"$APP"/}/VERSION" buildnumber "$build"
    set_key "${UPD#"$APP"/}/VERSION" buildphase "$phase"
    clear_reports

    run_updater
    expect_status "$code"
    expect_progress "A:-$code"
    expect_syslog "orgBuildNumber = 2200, newBuildNumber=$build"
    if [ "$code" = 10 ]; then
        expect_syslog_order "orgBuildNumber = 2200, newBuildNumber=$build" "fail to analyze, error = 10" \
            "Failed to accomplish the update! (errno = 10)"
        expect_no_log "Upgrade from version"
        expect_no_message
    else
        # Accepted: the run went on to the MTD driver buffer.
        expect_no_syslog "fail to analyze"
        expect_syslog "fail to malloc mtd driver buffer"
        expect_log "$line"
        [ "$(cut -f2- "$APP/var/log/quilupdate.log" | grep -c '^Upgrade from version')" -eq 1 ] ||
            fail "the update log should record the versions once"
    fi
    expect_log "Failed to accomplish the update! (errno = $code)"
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
