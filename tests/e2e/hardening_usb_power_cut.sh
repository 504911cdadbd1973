# Power cuts while the boot images of a USB-boot appliance are replaced: the
# updater is killed at a copy of the installation (the power goes), the
# machine "reboots" (the boot partition is unmounted, the install flag back at
# 0), and the same update runs again. A rerun that succeeds leaves the new
# images and their checksum list; one whose installation fails restores the
# old images with their own checksum list from the backup that the cut run
# made - the rerun keeps that backup instead of copying the half-new
# partition over it. Either way the boot partition verifies.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"
usb_private_namespace "$@"
: "${CHECKSUM_LIST_BIN:?CHECKSUM_LIST_BIN must name checksum-list}"

# install_cp_cut APP N: the appliance's cp kills the updater at its N-th
# run, after copying.
install_cp_cut() {
    mkdir -p "$1/bin"
    cat > "$1/bin/cp" << SCRIPT
#!/bin/bash
n=\$(( \$(cat '$1/tmp/cp.count' 2> /dev/null || echo 0) + 1 ))
echo \$n > '$1/tmp/cp.count'
/bin/cp "\$@"
status=\$?
if [ \$n -eq $2 ]; then
    pid=\$\$
    while [ "\$pid" -gt 1 ]; do
        pid=\$(sed -n 's/^PPid:[[:space:]]*//p' /proc/\$pid/status)
        if [ "\$(cat /proc/\$pid/comm)" = updater ]; then kill -KILL "\$pid"; exit 1; fi
    done
fi
exit \$status
SCRIPT
    chmod 755 "$1/bin/cp"
}

# The machine starts again after the cut: nothing is mounted, the install
# flag is 0 (the boot lock went with the killed process).
reboot_appliance() {
    rm -f "$1/bin/cp" "$1/tmp/cp.count"
    umount "$1/tmp/bootmnt" 2> /dev/null || true
    echo 0 > "$1/proc/sys/kernel/quil_install_flag"
}

# The appliance's grep finds no checksum line for rd.bin: the installation fails.
install_grep_failing_rd_bin() {
    mkdir -p "$1/bin"
    printf '#!/bin/bash\ncase "$*" in *rd.bin*) exit 1 ;; esac\nexec /bin/grep "$@"\n' > "$1/bin/grep"
    chmod 755 "$1/bin/grep"
}

# The copies of a run: 1-3 back up the three images, 4 the list, 5-7 install
# the images, 8 the new list. Cut after the first image is installed, and
# after the last copy of the installation.
for cut in 5 8; do
    for rerun in succeeds fails; do
        E2E_CASE="cut after copy $cut, rerun $rerun"
        appliance "cut$cut-$rerun" --model usb
        package --model usb --link
        usb_old_files "$APP"
        install_cp_cut "$APP" "$cut"
        run_updater
        [ "$STATUS" -eq 137 ] || fail "the update was not cut (status $STATUS)"
        [ -e "$APP/volume1/quilb@ckup/complete" ] || fail "the cut run's backup is not marked complete"
        reboot_appliance "$APP"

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
            install_grep_failing_rd_bin "$APP"
            run_updater
            expect_status 20
            expect_syslog "keep the complete backup of an interrupted update in /volume1/quilb@ckup"
            expect_boot_files "$APP" "$E2E_WORK/boot-old" "the failed rerun did not restore the old images and list"
        fi
        expect_boot_released "$APP"
        expect_boot_verifies "$APP"
        [ ! -e "$APP/volume1/quilb@ckup/complete" ] || fail "the backup is still marked after the rerun"
    done
done
