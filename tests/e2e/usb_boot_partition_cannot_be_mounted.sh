# The boot partition cannot be mounted: it holds no file system, or it is
# already mounted elsewhere (busy, which is not logged). Either way the boot
# partition cannot be unlocked: result 21 in stage P; the install flag is back
# at 0, the boot lock is free and nothing was written to the partition.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"

for label in no_file_system busy; do
    appliance "$label" --model usb
    package --model usb --link
    if [ "$label" = no_file_system ]; then
        head -c 1M /dev/urandom > "$APP/dev/quilboot2"
    else
        mkdir -p "$E2E_WORK/elsewhere"
        mount -o ro,loop "$APP/dev/quilboot2" "$E2E_WORK/elsewhere"
    fi
    image_before=$(sha256sum < "$APP/dev/quilboot2")

    run_updater
    [ "$label" = busy ] && umount "$E2E_WORK/elsewhere"
    expect_status 21
    expect_progress "P:-21"
    expect_log "Failed to accomplish the update! (errno = 21)"
    expect_syslog "fail to unlock boot partition"
    if [ "$label" = busy ]; then
        expect_no_syslog "failed to mount boot device"
    else
        expect_syslog "failed to mount boot device /dev/quilboot2 /tmp/bootmnt (errno:"
    fi
    expect_no_syslog "fail to initialize patch info"
    expect_boot_released "$APP"
    [ "$(sha256sum < "$APP/dev/quilboot2")" = "$image_before" ] || fail "$label: the boot partition changed"
    [ ! -e "$APP/volume1/quilb@ckup" ] || fail "$label: a backup was made"
done
