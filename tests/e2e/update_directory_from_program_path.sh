# The update directory is the directory of the program's own path, absolute
# or relative; a program started by bare name (through PATH) takes the
# volume's "upd@te" directory, of -v's volume when given. The update found
# there is the one analysed, installed and staged.
source "$(dirname "$0")/lib.bash"

# how the program is started | package directory (appliance path) | options | staging volume
cases=(
    "absolute|/volume2/pkg||/volume1"
    "relative|/volume2/pkg||/volume1"
    "bare name|/volume1/upd@te||/volume1"
    "bare name|/volume2/upd@te|-v /volume2|/volume2"
)
index=0
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r how dir options volume <<< "$case"
    read -r -a argv <<< "$options"
    index=$((index + 1))
    appliance "app$index" --model eight "${SMALL_FLASH[@]}" --volume /volume2
    UPD="$APP$dir"
    package --model eight "${SMALL_FLASH[@]}" --build 2345
    case $how in
        absolute) run_updater "${argv[@]}" ;;
        relative)
            set +e
            (cd "$APP/volume2" && UPDATER_ROOT="$APP" ./pkg/updater "${argv[@]}") > "$E2E_WORK/updater.out" 2>&1
            STATUS=$?
            set -e
            ;;
        "bare name") run_updater_named "${argv[@]}" ;;
    esac
    expect_status 0
    expect_progress "R:0"
    expect_log "Upgrade from version 4.0.0.2200 to version 4.0.0.2345"
    expect_log "Congratulation!! The update has been completed!!"
    expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
    [ -d "$APP$volume/QuilUpgradePackages" ] || fail "the packages were not staged on $volume"
    [ ! -e "$UPD/packages" ] || fail "the packages stayed in $dir"
    [ ! -e "$UPD/b@ckup" ] || fail "b@ckup stayed in $dir"
    # The directory is known by its absolute path, however the program was started.
    expect_syslog_match "UPDTBackupRemove\([0-9]+\): remove $(ere_quote "$UPD/b@ckup")\$"
done
