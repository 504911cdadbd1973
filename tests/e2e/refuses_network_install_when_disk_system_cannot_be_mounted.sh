# During a network install the analysis also compares the update with the
# system on the disks, mounted at /tmpRoot. Disks without a file system cannot
# be mounted: the update is refused with code 5 after the first comparison
# passed, nothing is written and nothing stays mounted.
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

# RAID setting | the system device the driver must try
cases=(
    "yes|/dev/md0"
    "no|/dev/sda1"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    raid=${case%%|*}
    device=${case#*|}
    appliance "raid-$raid" --model eight "${SMALL_FLASH[@]}" --network-install --raid "$raid"
    package --model eight "${SMALL_FLASH[@]}"
    flash_before=$(flash_digest "$APP")

    run_updater
    expect_status 5
    expect_progress "A:-5"
    expect_syslog "mount root partition failed. devPath=$device, path=/tmpRoot"
    expect_syslog_order "orgBuildNumber = 2200, newBuildNumber=2300" "fail to mount root partition at /tmpRoot" \
        "fail to analyze, error = 5" "Failed to accomplish the update! (errno = 5)"
    expect_log "Upgrade from version 4.0.0.2200 to version 4.0.0.2300"
    expect_log "Failed to accomplish the update! (errno = 5)"
    expect_no_log "Congratulation"
    expect_no_message
    expect_not_mounted /tmpRoot
    [ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
done
