# The bytes used are the bytes checked. The package's own boot-loader script
# (signed, listed) runs after the check and swaps files of the update
# directory for others: the images are written from the bytes held in
# memory since they were hashed, the script and "VERSION" are used from the
# run's private copy made while they were hashed, so the flash gets the
# signed images; a system archive or a package file swapped before staging
# fails its hash as it is read, and nothing of it is left on the volume.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_signing.bash"

pki_init

# case | what the script swaps | options | status
cases=(
    "images, script and VERSION|zImage rd.bin uboot_do_upd.sh VERSION||0"
    "system archive, moved|hda1.tgz||26"
    "system archive, decompressed|hda1.tgz|-x|26"
    "a package|packages/MediaServer.spk||26"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r _ swapped options status <<< "$case"
    appliance "app" --model eight "${SMALL_FLASH[@]}"
    package --model eight "${SMALL_FLASH[@]}"
    use_keyring root
    {
        echo '#!/bin/sh'
        printf 'pwd > %q\n' "$APP/script-pwd"
        printf 'stat -c "%%u %%a" . > %q\n' "$APP/script-dir"
        for name in $swapped; do
            printf 'printf "swapped after the check" > %q\n' "$UPD/$name"
        done
    } > "$UPD/uboot_do_upd.sh"
    sign_package "$UPD" signer
    cp "$UPD/zImage" "$E2E_WORK/signed-zImage"
    cp "$UPD/rd.bin" "$E2E_WORK/signed-rd.bin"
    read -r -a argv <<< "$options"

    run_updater "${argv[@]}"
    expect_status "$status"
    # The script ran from a directory only root can enter, not the update directory.
    [ "$(cat "$APP/script-dir")" = "0 700" ] || fail "the script ran in [$(cat "$APP/script-dir")]"
    [ "$(cat "$APP/script-pwd")" != "$UPD" ] || fail "the script ran in the update directory"
    expect_partition_holds "$APP" /dev/mtd1 "$E2E_WORK/signed-zImage"
    expect_partition_holds "$APP" /dev/mtd2 "$E2E_WORK/signed-rd.bin"
    if [ "$status" -eq 0 ]; then
        expect_log "Upgrade from version 4.0.0.2200 to version 4.0.0.2300"
        expect_log "Congratulation!! The update has been completed!!"
        expect_no_syslog "swapped after the check"
    else
        name=${swapped%% *}
        expect_syslog "$name changed after the package was checked: it does not match its hash in update.manifest"
        expect_message "The update could not be staged: its files changed after they were checked. Please upload the update again."
        if [ "$name" = hda1.tgz ]; then
            ls "$APP/volume1" | grep -q '^QuilUpgrade\.tar' && fail "an archive was left on the volume: $(ls "$APP/volume1")"
        else
            ls "$APP/volume1" | grep -q '^QuilUpgradePackages' && fail "packages were left on the volume: $(ls "$APP/volume1")"
        fi
    fi
    # Nothing of the private copy is left in /tmp.
    ! ls "$APP/tmp" | grep -q '^updater-package\.' || fail "the private copy was left in /tmp"
    rm -rf "$APP"
done
