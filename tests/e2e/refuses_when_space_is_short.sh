# The analysis refuses an update (code 16) that does not fit: on the system
# partition (extractsize + 10 MiB must fit; a legacy first partition that the
# installation grows counts with its grown size) and on the data volumes (an
# internal read-write volume must have more than twice the package size free;
# the message names the megabytes needed).
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

update_key() { set_key "${UPD#"$APP"/}/VERSION" "$1" "$2"; }

expect_accepted() {
    expect_status 23 # stopped right after the analysis
    expect_no_syslog "fail to analyze"
    expect_no_syslog "System Partition is not sufficient"
    expect_syslog "CheckPackageSize, err=0"
}

expect_refused() {
    expect_status 16
    expect_progress "A:-16"
    expect_syslog_order "fail to analyze, error = 16" "Failed to accomplish the update! (errno = 16)"
    expect_log "Failed to accomplish the update! (errno = 16)"
}

# The system partition is checked before the versions are compared.
expect_refused_for_system_partition() {
    expect_refused
    expect_syslog "System Partition is not sufficient. ($1 < $2)"
    expect_message "System volume is insufficient to extract upgrade patch, please backup all files and restore to factory default."
    expect_no_syslog "orgBuildNumber"
    expect_no_log "Upgrade from version"
}

# --- The data volumes. /volume1 is a tmpfs; a read-only internal volume and
# a USB volume with room do not count. The package lies outside the volumes.
appliance volumes --model eight "${SMALL_FLASH[@]}" --volume-size 1M --volume /volume2,ro \
    --volume /volumeUSB1/usbshare,type=vfat
UPD="$APP/upd@te"
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
free_kb=$(($(stat -f -c '%a * %S' "$APP/volume1") >> 10))

# package size (KB) | accepted?
cases=(
    "$((free_kb / 2 + 100))|no"
    "$((free_kb / 2))|no"
    "$((free_kb / 2 - 1))|yes"
    "$((free_kb * 3))|no"
)
for case in "${cases[@]}"; do
    E2E_CASE="volume, $case"
    IFS='|' read -r package_kb accepted <<< "$case"
    update_key packageextractsize "$package_kb"
    clear_reports
    run_updater
    if [ "$accepted" = yes ]; then
        expect_accepted
        # /volume1 comes first in the mount table: the walk stops there.
        expect_syslog "[CheckPackageSize] Find [2] internal volume, external volume count= [0]"
    else
        expect_syslog "[CheckPackageSize] Find [2] internal volume, external volume count= [1]"
        expect_refused
        expect_syslog "CheckPackageSize, err=-1"
        expect_message "Insufficient capacity for update. Please make sure the volume has at least $(((2 * package_kb >> 10) + 1)).00 MB available."
    fi
done

# --- Only a USB volume: nothing to test against, the package check passes.
E2E_CASE="USB volume only"
appliance usbonly --model eight "${SMALL_FLASH[@]}" --no-default-volume --volume /volumeUSB1/usbshare,size=1M
UPD="$APP/upd@te"
package --model eight "${SMALL_FLASH[@]}" --package-size 100000
stop_after_analysis
run_updater
expect_accepted
expect_no_syslog "Find ["

# --- The system partition of a RAID model: the size of /dev/md0.
appliance raid --model eight "${SMALL_FLASH[@]}" --system-size 12M
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
available_kb=$(($(stat -c %s "$APP/dev/md0") >> 10))
for extract_kb in $((available_kb - 10240)) $((available_kb - 10240 + 1)) $((available_kb * 2)); do
    E2E_CASE="RAID, extractsize $extract_kb"
    update_key extractsize "$extract_kb"
    clear_reports
    run_updater
    if [ $((extract_kb + 10240)) -le "$available_kb" ]; then
        expect_accepted
    else
        expect_refused_for_system_partition "$available_kb" $((extract_kb + 10240))
    fi
done

# --- A single-disk model: the first partition of /dev/hda. A legacy size
# counts as grown (361431 KB) only when partition 3 leaves room to grow.
appliance single --model eight "${SMALL_FLASH[@]}" --raid no
package --model eight "${SMALL_FLASH[@]}"
stop_after_analysis
# partition 1 sectors | partition 3 start | available KB | note logged
cases=(
    "530082|1333332|361431|-"
    "273042|1333332|361431|-"
    "530082|1333331|265041|System Partition is not resizeable. (1333331)"
    "530083|1333332|265041|-"
)
for case in "${cases[@]}"; do
    IFS='|' read -r sectors start3 available_kb note <<< "$case"
    printf '1 2048 %s 83\n2 %s 4096 82\n3 %s 1000000 83\n' "$sectors" "$((2048 + sectors))" "$start3" \
        > "$APP/sim/partitions.conf"
    for extract_kb in $((available_kb - 10240)) $((available_kb - 10240 + 1)); do
        E2E_CASE="single disk, $case, extractsize $extract_kb"
        update_key extractsize "$extract_kb"
        clear_reports
        run_updater
        if [ "$note" != "-" ]; then
            expect_syslog "$note"
        fi
        if [ $((extract_kb + 10240)) -le "$available_kb" ]; then
            expect_accepted
        else
            expect_refused_for_system_partition "$available_kb" $((extract_kb + 10240))
        fi
    done
done

# A single-disk model whose partition table cannot be read refuses every update.
E2E_CASE="single disk, no partition 1"
printf '3 1333332 1000000 83\n' > "$APP/sim/partitions.conf"
update_key extractsize 1
clear_reports
run_updater
expect_refused
expect_syslog "RCPartitionConfigs(/dev/hda1) failed"
expect_no_syslog "orgBuildNumber"
