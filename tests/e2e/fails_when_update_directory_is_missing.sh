# The update directory is where the program lies: its invocation path cut at
# the last '/', or, for a bare name, the volume followed by "/upd@te". When
# that directory cannot be entered the run ends with code 3 in stage A,
# before the analysis and before the MTD driver buffer is asked for.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --volume /volume2
[ ! -e "$APP/volume1/upd@te" ] || fail "the appliance already has an update directory"
# A reservation of the driver buffer would now leave a line in the system log.
stop_after_analysis

# how the program is started | its options
cases=(
    "bare name|"
    "bare name|-v /volume2"
    "path /volume1/missing/updater|"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    how=${case%%|*}
    read -r -a options <<< "${case#*|}"
    clear_reports
    if [ "$how" = "bare name" ]; then
        run_updater_named "${options[@]}"
    else
        set +e
        (cd "$E2E_WORK" && UPDATER_ROOT="$APP" exec -a "${how#path }" "$UPDATER_BIN" "${options[@]}") \
            > "$E2E_WORK/updater.out" 2>&1
        STATUS=$?
        set -e
    fi
    expect_status 3
    expect_progress "A:-3"
    expect_syslog "fail to chdir, errno = 2, No such file or directory"
    expect_syslog_order "Start of the updater..." "fail to chdir" "Failed to accomplish the update! (errno = 3)"
    expect_log "Start of the update..."
    expect_log "Failed to accomplish the update! (errno = 3)"
    expect_no_syslog "the file ["
    expect_no_syslog "orgBuildNumber"
    expect_no_syslog "fail to malloc mtd driver buffer"
    expect_no_message
done
