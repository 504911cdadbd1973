# The database moves only to an internal volume with room for it: a 5 MiB
# database and an internal volume with 4 MiB free gives the megabytes to
# free (6), an appliance whose only volume is external has no volume for it;
# either way the step fails and the database stays on the system partition.
source "$(dirname "$0")/lib_services.bash"
e2e_private_mounts

# appliance options | system-log lines
cases=(
    "--volume-size 4M|Insufficient volume space for backing up pgsql. Please make [6] MB free space and try again.|Not found volume for pgsql: ret=6"
    "--no-default-volume --volume /volumeUSB1/usbshare,type=vfat|UPDTFindVoltoMovePGSQL, err=0|Not found volume for pgsql: ret=0"
)
for case in "${cases[@]}"; do
    IFS='|' read -r options first second <<< "$case"
    E2E_CASE=$options
    read -r -a argv <<< "$options"
    appliance "app-$RANDOM" --model eight "${SMALL_FLASH[@]}" "${argv[@]}"
    mkdir -p "$APP/var/database/pgsql/base"
    head -c $((5 << 20)) /dev/zero > "$APP/var/database/pgsql/base/16384"
    run_upgrade 1233
    expect_syslog_order "$first" "$second" "UpdateMovePgSQL, err=-1"
    [ -d "$APP/var/database/pgsql" ] && [ ! -L "$APP/var/database/pgsql" ] || fail "the database left the system partition"
    [ "$(stat -c %s "$APP/var/database/pgsql/base/16384")" = $((5 << 20)) ] || fail "the database changed"
    "$SIMCTL_BIN" unmount "$APP" > /dev/null 2>&1 || true
done
