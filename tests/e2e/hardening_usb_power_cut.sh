# Power cuts while the boot images of a USB-boot appliance are replaced: the
# updater is killed at a copy of the installation (the power goes), the
# machine "reboots" (the boot partition is unmounted, the install flag back at
# 0), and the same update runs again. A rerun that succeeds leaves the new
# images and their checksum list; one whose installation does not verify restores the
# old images with their own checksum list from the backup that the cut run
# made - the rerun keeps that backup instead of copying the half-new
# partition over it. Either way the boot partition verifies.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"
: "${CHECKSUM_LIST_BIN:?CHECKSUM_LIST_BIN must name checksum-list}"

# The appliance's cksum, wrapped by install_cksum_wrapper APP CASE: when it
# is asked about a file of the boot partition (the verification that follows
# the installation), "cut" kills the updater (the power goes: every copy of
# the installation is done and synced), "fail-rd" fails for rd.bin (the
# installation does not verify).
install_cksum_wrapper() {
    mv "$1/usr/bin/cksum" "$1/usr/bin/cksum.appliance"
    cat > "$1/usr/bin/cksum" << SCRIPT
#!/bin/bash
case "$2:\$*" in
cut:*/tmp/bootmnt/*)
    pid=\$\$
    while [ "\$pid" -gt 1 ]; do
        pid=\$(sed -n 's/^PPid:[[:space:]]*//p' /proc/\$pid/status)
        if [ "\$(cat /proc/\$pid/comm)" = updater ]; then kill -KILL "\$pid"; exit 1; fi
    done
    ;;
fail-rd:*/tmp/bootmnt/rd.bin*) exit 1 ;;
esac
exec '$1/usr/bin/cksum.appliance' "\$@"
SCRIPT
    chmod 755 "$1/usr/bin/cksum"
}

# The machine starts again after the cut: nothing is mounted, the install
# flag is 0 (the boot lock went with the killed process).
restore_cksum() {
    mv "$1/usr/bin/cksum.appliance" "$1/usr/bin/cksum"
}

reboot_appliance() {
    restore_cksum "$1"
    umount "$1/tmp/bootmnt" 2> /dev/null || true
    echo 0 > "$1/proc/sys/kernel/quil_install_flag"
}

# The cut came after the kernel image was installed, before the rest: the
# other images and the list on the boot partition are still the old ones.
rewind_to_first_image() {
    mount -o loop "$APP/dev/quilboot2" "$APP/tmp/bootmnt"
    for file in rd.bin vendor checksum.quil; do
        cp "$E2E_WORK/boot-old/$file" "$APP/tmp/bootmnt/$file"
    done
    umount "$APP/tmp/bootmnt"
}

# Cut after the kernel image is installed, and after the last copy of the
# installation.
for cut in first-image all-copies; do
    for rerun in succeeds fails; do
        E2E_CASE="cut after $cut, rerun $rerun"
        appliance "cut-$cut-$rerun" --model usb
        package --model usb --link
        usb_old_files "$APP"
        install_cksum_wrapper "$APP" cut
        run_updater
        [ "$STATUS" -eq 137 ] || fail "the update was not cut (status $STATUS)"
        [ -e "$APP/volume1/quilb@ckup/complete" ] || fail "the cut run's backup is not marked complete"
        reboot_appliance "$APP"
        [ "$cut" = first-image ] && rewind_to_first_image

        if [ "$rerun" = succeeds ]; then
            run_updater
            expect_status 0
            expect_syslog "keep the complete backup of an interrupted update in /volume1/quilb@ckup"
            expected="$E2E_WORK/boot-new"
            rm -rf "$expected"
            mkdir -p "$expected"
            : > "$expected/checksum.quil"
            for image in zImage rd.bin vendor; do
                cp "$UPD/$image" "$expected/"
                grep -i -F -- "$image" "$UPD/checksum.quil" >> "$expected/checksum.quil"
            done
            expect_boot_files "$APP" "$expected" "the rerun did not leave exactly the new images"
        else
            install_cksum_wrapper "$APP" fail-rd
            run_updater
            restore_cksum "$APP"
            expect_status 21
            expect_syslog "keep the complete backup of an interrupted update in /volume1/quilb@ckup"
            expect_boot_files "$APP" "$E2E_WORK/boot-old" "the failed rerun did not restore the old images and list"
        fi
        expect_boot_released "$APP"
        expect_boot_verifies "$APP"
        [ ! -e "$APP/volume1/quilb@ckup/complete" ] || fail "the backup is still marked after the rerun"
    done
done
