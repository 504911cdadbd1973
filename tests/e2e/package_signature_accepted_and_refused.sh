# With a keyring on the appliance, every install mode installs only a package
# whose manifest a keyring CA signed (directly or under an intermediate CA
# carried in the signature) and whose used files are all listed and whole.
# Anything else is refused with code 27 before a byte is written: the reason
# in the update log and the message file, the flash and the volume untouched.
# Without a keyring the update runs as before and says the package was not
# checked.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_signing.bash"

pki_init

change_image() { printf 'X' | dd of="$UPD/zImage" bs=1 seek=100 conv=notrunc status=none; }
change_version() { sed -i 's/^buildnumber=.*/buildnumber="2301"/' "$UPD/VERSION"; }
add_script() { printf '#!/bin/sh\ntouch %q\n' "$APP/script-ran" > "$UPD/uboot_do_upd.sh"; }
add_package() { printf 'planted' > "$UPD/packages/planted.spk"; }
rewrite_manifest() {
    printf 'X' | dd of="$UPD/zImage" bs=1 seek=100 conv=notrunc status=none
    (cd "$UPD" && sha256sum zImage > /dev/null && sed -i "s/^[0-9a-f]*  zImage\$/$(sha256sum zImage | cut -d' ' -f1)  zImage/" update.manifest)
}
garble_signature() { head -c 200 "$UPD/update.manifest.sig" > "$UPD/sig" && mv "$UPD/sig" "$UPD/update.manifest.sig"; }
no_keyring() { rm -f "$APP/etc.defaults/update-keyring.pem"; }

# case | keyring CAs | signer | carried chain | change after signing | options | status | reason
cases=(
    "signed by a keyring CA|root|signer||||0|"
    "signed under an intermediate CA|root|signer-under-intermediate|intermediate|||0|"
    "keyring of two CAs|unrelated root|signer||||0|"
    "no keyring, unsigned|root|||no_keyring unsign_package||0|"
    "unsigned|root|||unsign_package||27|the package is not signed: update.manifest is missing"
    "signed by an unrelated CA|root|signer-unrelated||||27|update.manifest.sig: the signer does not chain to the keyring"
    "intermediate CA not carried|root|signer-under-intermediate||||27|update.manifest.sig: the signer does not chain to the keyring"
    "image changed|root|signer||change_image||27|zImage does not match its hash in update.manifest"
    "image changed, group update|root|signer||change_image|-g|27|zImage does not match its hash in update.manifest"
    "VERSION changed|root|signer||change_version||27|VERSION does not match its hash in update.manifest"
    "script added after signing|root|signer||add_script||27|uboot_do_upd.sh is not listed in update.manifest"
    "package added after signing|root|signer||add_package||27|packages/planted.spk is not listed in update.manifest"
    "manifest rewritten after signing|root|signer||rewrite_manifest||27|update.manifest.sig: the signature does not match update.manifest"
    "malformed signature|root|signer||garble_signature||27|update.manifest.sig: "
    "group update, unsigned|root|||unsign_package|-g|27|the package is not signed: update.manifest is missing"
    "unchecked update, unsigned|root|||unsign_package|-r /volume1|27|the package is not signed: update.manifest is missing"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r _ keyring signer chain changes options status reason <<< "$case"
    appliance "app" --model eight "${SMALL_FLASH[@]}"
    package --model eight "${SMALL_FLASH[@]}"
    read -r -a cas <<< "$keyring"
    use_keyring "${cas[@]}"
    if [ -n "$signer" ]; then
        sign_package "$UPD" "$signer" "$chain"
    fi
    for change in $changes; do
        if [ "$change" = unsign_package ]; then unsign_package "$UPD"; else "$change"; fi
    done
    flash_before=$(flash_digest "$APP")
    read -r -a argv <<< "$options"

    run_updater "${argv[@]}"
    expect_status "$status"
    if [ "$status" -eq 0 ]; then
        expect_progress "R:0"
        expect_log "Congratulation!! The update has been completed!!"
        if [[ "$changes" == *no_keyring* ]]; then
            expect_log "The update package was not checked: there is no keyring /etc.defaults/update-keyring.pem."
        else
            expect_log "The update package is signed by a trusted key."
        fi
        expect_partition_holds "$APP" /dev/mtd1 "$UPD/zImage"
        [ -f "$APP/volume1/QuilUpgrade.tar.gz" ] || [ -f "$APP/volume1/QuilUpgrade.tar" ] || fail "no staged archive"
    else
        expect_progress "A:-27"
        expect_log "Failed to accomplish the update! (errno = 27)"
        line=$(cut -f2- "$APP/var/log/quilupdate.log" | grep -F "The update package was refused: ") ||
            fail "no refusal in the update log"
        [[ "$line" == "The update package was refused: $reason"* ]] || fail "refusal [$line]"
        expect_message "$line"
        expect_syslog "$line"
        expect_no_syslog "This is junior"
        expect_refused_untouched "$flash_before"
        [ ! -e "$APP/script-ran" ] || fail "the unlisted script ran"
    fi
    rm -rf "$APP"
done

# A package of an older build that a trusted key signed (a replay of an
# earlier release) passes the signature and is refused by the build check.
E2E_CASE="older signed release"
appliance "app" --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}" --build 2100
use_keyring root
sign_package "$UPD" signer
flash_before=$(flash_digest "$APP")
run_updater
expect_status 10
expect_log "The update package is signed by a trusted key."
expect_refused_untouched "$flash_before"

rm -rf "$APP"

# A package of BUILD signed by a keyring CA whose image changed after signing,
# on an appliance made with the other options: refused as untrusted, nothing
# touched.
expect_changed_image_refused() {
    local build=$1
    shift
    appliance "app" --model eight "${SMALL_FLASH[@]}" "$@"
    package --model eight "${SMALL_FLASH[@]}" --build "$build"
    use_keyring root
    sign_package "$UPD" signer
    change_image
    local flash_before
    flash_before=$(flash_digest "$APP")
    run_updater
    expect_status 27
    expect_message "The update package was refused: zImage does not match its hash in update.manifest."
    expect_refused_untouched "$flash_before"
}

# The images are hashed while the analysis runs; a changed image of that
# older release is still refused as an untrusted package, not for its build.
E2E_CASE="older signed release with an image changed"
expect_changed_image_refused 2100
rm -rf "$APP"

# A network install's analysis mounts the disks' system: a package with a
# changed image is refused before that, the analysis not run at all.
E2E_CASE="network install with an image changed"
expect_changed_image_refused 2300 --network-install
expect_no_syslog "mount root partition"
expect_no_log "Upgrade from version"
