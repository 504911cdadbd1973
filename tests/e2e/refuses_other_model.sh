# An update made for another model ("unique" differs) is refused with code 12
# after the version checks; the comparison ignores letter case.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --unique quil_88f6281_qs410
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
flash_before=$(flash_digest "$APP")

# update's unique | code
cases=(
    "quil_88f6282_qs411|12"
    "quil_88f6281_qs410_junior|12"
    "QUIL_88F6281_QS410|23"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r unique code <<< "$case"
    set_key "${UPD#"$APP"/}/VERSION" unique "$unique"
    clear_reports

    run_updater
    expect_status "$code"
    expect_progress "A:-$code"
    if [ "$code" = 12 ]; then
        expect_syslog_order "orgBuildNumber = 2200, newBuildNumber=2300" \
            "Org Unique = [quil_88f6281_qs410], New Unique=[$unique]" "fail to analyze, error = 12"
        expect_no_syslog "CheckPackageSize"
        expect_no_message
    else
        # The same model: the analysis went on to the volume check and passed.
        expect_no_syslog "Org Unique"
        expect_syslog "CheckPackageSize, err=0"
        expect_no_syslog "fail to analyze"
    fi
    expect_log "Failed to accomplish the update! (errno = $code)"
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
