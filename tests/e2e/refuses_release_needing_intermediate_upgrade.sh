# An appliance still on QFM 2.0 or older must first go to 2.2, one from 2.1 to
# 3.99 first to 4.0: the update is refused with code 20 and the message file
# tells the user which release to install first. During a network install the
# installed release plays no part in this rule.
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
flash_before=$(flash_digest "$APP")

# installed major.minor | sentence in the message file
cases=(
    "3.2|Please upgrade to QFM 4.0 first."
    "3.99|Please upgrade to QFM 4.0 first."
    "2.1|Please upgrade to QFM 4.0 first."
    "2.0|Please upgrade to QFM 2.2 first."
    "2.00|Please upgrade to QFM 2.2 first."
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r installed sentence <<< "$case"
    major=${installed%.*}
    minor=${installed#*.}
    set_key etc.defaults/VERSION majorversion "$major"
    set_key etc.defaults/VERSION minorversion "$minor"
    clear_reports

    run_updater
    expect_status 20
    expect_progress "A:-20"
    expect_message "$sentence"
    expect_syslog_order "orgQFMVersion=$((major * 100 + 10#$minor % 100))" "fail to analyze, error = 20" \
        "Failed to accomplish the update! (errno = 20)"
    expect_no_syslog "orgBuildNumber"
    expect_log "Failed to accomplish the update! (errno = 20)"
    expect_no_log "Upgrade from version"
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"

# The network installer on blank disks: the same old release passes the rule.
E2E_CASE="network install from 3.2"
appliance netinstall --model eight "${SMALL_FLASH[@]}" --network-install --version 3.2 --disk-system blank
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
run_updater
expect_status 23
expect_no_syslog "orgQFMVersion"
expect_no_syslog "fail to analyze"
expect_log "Upgrade from version 3.2.0.2200 to version 4.0.0.2300"
expect_not_mounted /tmpRoot
grep -qF "Please upgrade to QFM" "$APP/tmp/update.message" 2>/dev/null && fail "an upgrade sentence was set" || true
