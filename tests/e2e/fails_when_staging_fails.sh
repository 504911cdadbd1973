# Stage C puts the system archive on the volume, decompressed by xz (fed by
# the updater) or moved. When that fails - xz killed, xz ending without
# reading the archive, the move impossible - the run ends with code 26 in
# stage C instead of waiting forever; the flash is already new, the backup stays.
# The user gets a sentence, and no partial archive is left on the volume.
source "$(dirname "$0")/lib.bash"

# A stub for the appliance's /usr/bin/xz (programs run by absolute path come
# from the appliance when it has them).
install_xz_stub() {
    mkdir -p "$APP/usr/bin"
    printf '#!/bin/sh\n%s\n' "$1" > "$APP/usr/bin/xz"
    chmod 755 "$APP/usr/bin/xz"
}

# xz kills itself.
xz_killed='kill -KILL $$'
# xz ends at once, reading nothing: the archive (larger than a pipe holds)
# never went in whole.
xz_reads_nothing='exit 0'

# what fails | options | system-log lines, in order (";"-separated)
cases=(
    "xz killed|-x|Decompress hda1.tgz to QuilUpgrade.tar;xz failed to decompress hda1.tgz;Fail to move/extract hda1 and packages!!"
    "xz reads nothing|-x|Decompress hda1.tgz to QuilUpgrade.tar;Fail to move/extract hda1 and packages!!"
    "move to a missing volume|-r /volume9|fail to open the volume /volume9;Fail to move/extract hda1 and packages!!"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r what options lines <<< "$case"
    appliance "app-${what// /-}" --model eight "${SMALL_FLASH[@]}"
    package --model eight "${SMALL_FLASH[@]}"
    case $what in
        "xz killed") install_xz_stub "$xz_killed" ;;
        "xz reads nothing") install_xz_stub "$xz_reads_nothing" ;;
    esac
    read -r -a argv <<< "$options"

    run_updater "${argv[@]}"
    expect_status 26
    expect_progress "C:-26"
    IFS=';' read -r -a ordered <<< "$lines"
    expect_syslog_order "Turn on the reinstall library flag...!!" "${ordered[@]}" \
        "Failed to accomplish the update! (errno = 26)"
    expect_log "Failed to accomplish the update! (errno = 26)"
    expect_no_log "Congratulation"
    expect_message "The update could not be staged on the volume. Please make sure the volume has enough free space."
    ! ls "$APP/volume1" | grep -q '^QuilUpgrade\.tar' || fail "a partial archive was left on the volume"
    # The new images are in place; the backup and the update's files stay.
    expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
    [ -d "$UPD/b@ckup" ] || fail "b@ckup was removed"
    [ -f "$UPD/hda1.tgz" ] || fail "hda1.tgz is gone"
    [ -d "$UPD/packages" ] && [ ! -e "$APP/volume1/QuilUpgradePackages" ] || fail "the packages were moved"
done
