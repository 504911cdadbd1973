# Releases of major version 1 (or lower) cannot take part in an update, on
# either side: code 13, before the build numbers are compared.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
flash_before=$(flash_digest "$APP")

# installed major.minor | update's major.minor
cases=(
    "1.0|4.0"
    "4.0|1.9"
    "1.0|1.0"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r installed update <<< "$case"
    set_key etc.defaults/VERSION majorversion "${installed%.*}"
    set_key etc.defaults/VERSION minorversion "${installed#*.}"
    set_key "${UPD#"$APP"/}/VERSION" majorversion "${update%.*}"
    set_key "${UPD#"$APP"/}/VERSION" minorversion "${update#*.}"
    clear_reports

    run_updater
    expect_status 13
    expect_progress "A:-13"
    expect_syslog_order "orgMajorVersion=${installed%.*}, patch version: ${update%.*}" \
        "fail to analyze, error = 13" "Failed to accomplish the update! (errno = 13)"
    expect_no_syslog "orgBuildNumber"
    expect_no_syslog "orgQFMVersion"
    expect_log "Failed to accomplish the update! (errno = 13)"
    expect_no_log "Upgrade from version"
    expect_no_message
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
