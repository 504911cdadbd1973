# A full update of a USB-boot appliance, with an ext2 boot partition and, when
# mtools is installed, a vfat one: the boot partition holds the package's
# images afterwards and a checksum list of exactly their lines of the
# package's list, which verifies; the old images are in quilb@ckup on the
# volume; the boot partition is unmounted, the install flag is back at 0 and
# the boot lock is free, so that a second run goes through as well.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"
: "${CHECKSUM_LIST_BIN:?CHECKSUM_LIST_BIN must name checksum-list}"

# vfat needs mtools to build the image and the kernel's vfat driver to mount
# it.
filesystems=(ext2)
if ! command -v mcopy > /dev/null; then
    echo "note: mtools is not installed, the vfat boot partition is not tried"
elif ! grep -qw vfat /proc/filesystems; then
    echo "note: this kernel cannot mount vfat, the vfat boot partition is not tried"
else
    filesystems+=(vfat)
fi

for fs in "${filesystems[@]}"; do
    appliance "$fs" --model usb --bootfs "$fs"
    package --model usb --link
    usb_old_files "$APP"
    for image in zImage rd.bin vendor; do
        ! cmp -s "$UPD/$image" "$E2E_WORK/boot-old/$image" || fail "$fs: the package's $image is the installed one"
    done

    run_updater
    expect_status 0
    expect_progress "R:0"
    expect_log "Congratulation!! The update has been completed!!"
    expect_syslog "Using QFM 4.0 Layout"
    expect_no_syslog "fail to unlock boot partition"
    expect_no_syslog "fail to lock boot partition"
    expect_no_syslog "images"
    expect_boot_released "$APP"

    # The new boot partition: the three images and their checksum lines.
    expected="$E2E_WORK/boot-new-$fs"
    mkdir -p "$expected"
    : > "$expected/checksum.quil"
    for image in zImage rd.bin vendor; do
        cp "$UPD/$image" "$expected/"
        grep -i -F -- "$image" "$UPD/checksum.quil" >> "$expected/checksum.quil"
    done
    [ "$(wc -l < "$expected/checksum.quil")" -eq 3 ] || fail "$fs: the package's list should have one line per image"
    expect_boot_files "$APP" "$expected" "$fs: the boot partition does not hold exactly the new images and their lines"
    expect_boot_verifies "$APP"

    # The old images are in the backup on the volume.
    for image in zImage rd.bin vendor; do
        cmp -s "$E2E_WORK/boot-old/$image" "$APP/volume1/quilb@ckup/$image" || fail "$fs: quilb@ckup lacks the old $image"
    done

    # The lock was given back: the same package goes in a second time (signed
    # again: the first update moved its archive and packages onto the volume).
    resign_package
    run_updater
    expect_status 0
    expect_progress "R:0"
    expect_boot_released "$APP"
    expect_boot_files "$APP" "$expected" "$fs: the second run changed what the first installed"
done
