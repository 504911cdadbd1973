# -r VOLUME installs without the compatibility analysis and without the
# system-migration copy, but still backs the partitions up. Like -v it names
# the volume for staging, and of several volume options the last one wins.
source "$(dirname "$0")/lib.bash"

# options
cases=(
    "-v /volume2 -r /volume3"
    "-r /volume2 -v /volume3"
)
index=0
for case in "${cases[@]}"; do
    E2E_CASE=$case
    read -r -a argv <<< "$case"
    index=$((index + 1))
    appliance "app$index" --model eight "${SMALL_FLASH[@]}" --build 2200 --volume /volume2 --volume /volume3
    # The installed release again, with other image bytes: refused when checked.
    package --model eight "${SMALL_FLASH[@]}" --build 2200 --seed 1

    capture_progress
    run_updater "${argv[@]}"
    collect_progress
    expect_status 0
    expect_writes_in_order A:0 A:10 P:0 P:20 P:60 P:100 C:0 C:70 C:100 R:0
    expect_no_write A:100
    backups=0
    for write in "${PROGRESS_WRITES[@]}"; do
        if [[ "$write" =~ ^P:([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 20 ] && [ "${BASH_REMATCH[1]}" -lt 60 ]; then
            backups=$((backups + 1))
        fi
    done
    [ "$backups" -gt 0 ] || fail "no backup was reported: ${PROGRESS_WRITES[*]}"

    expect_no_syslog "orgBuildNumber"
    expect_no_log "Upgrade from version"
    expect_no_syslog "/tmpRoot"
    expect_log "Congratulation!! The update has been completed!!"
    expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
    [ -f "$APP/volume3/QuilUpgrade.tar.gz" ] || fail "the archive was not staged on /volume3"
    [ -d "$APP/volume3/QuilUpgradePackages" ] || fail "the packages were not staged on /volume3"
    for other in volume1 volume2; do
        [ -z "$(find "$APP/$other" -mindepth 1 -maxdepth 1 ! -name 'upd@te')" ] || fail "something was staged on /$other"
    done
done
