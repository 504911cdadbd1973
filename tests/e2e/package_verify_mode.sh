# updater --verify DIR checks a package against the appliance's keyring and
# installs nothing: exit 0 only for a package that would be accepted, the
# reason on stderr otherwise; no lock, no progress, no log, no flash. It is
# the check before the installed system starts the package's own updater, so
# that program must be listed and whole too.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_signing.bash"

pki_init
appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
use_keyring root
sign_package "$UPD" signer
rm -f "$APP/tmp/update.progress" "$APP/var/log/quilupdate.log"
flash_before=$(flash_digest "$APP")

# case | change | status | stderr
cases=(
    "accepted||0|"
    "updater changed|updater|27|updater: the package in /volume1/upd@te is refused: updater does not match its hash in update.manifest"
    "updater restored|restore|0|"
    "image changed|zImage|27|updater: the package in /volume1/upd@te is refused: zImage does not match its hash in update.manifest"
    "no keyring|keyring|0|updater: the package in /volume1/upd@te was not checked: there is no keyring /etc.defaults/update-keyring.pem"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r _ change status expected <<< "$case"
    case $change in
        updater) cp "$UPD/updater" "$E2E_WORK/updater" && printf 'X' >> "$UPD/updater" ;;
        restore) cp "$E2E_WORK/updater" "$UPD/updater" ;;
        zImage) printf 'X' | dd of="$UPD/zImage" bs=1 seek=7 conv=notrunc status=none ;;
        keyring) rm "$APP/etc.defaults/update-keyring.pem" ;;
    esac
    set +e
    UPDATER_ROOT="$APP" "$UPDATER_BIN" --verify /volume1/upd@te > "$E2E_WORK/out" 2> "$E2E_WORK/err"
    STATUS=$?
    set -e
    expect_status "$status"
    if [ -n "$expected" ]; then
        [ "$(cat "$E2E_WORK/err")" = "$expected" ] || fail "stderr [$(cat "$E2E_WORK/err")]"
    else
        [ ! -s "$E2E_WORK/err" ] || fail "stderr [$(cat "$E2E_WORK/err")]"
        grep -qxF "updater: the package in /volume1/upd@te is signed by a trusted key" "$E2E_WORK/out" ||
            fail "stdout [$(cat "$E2E_WORK/out")]"
    fi
done
[ ! -e "$APP/tmp/update.progress" ] || fail "--verify wrote the progress file"
[ ! -e "$APP/var/log/quilupdate.log" ] || fail "--verify wrote the update log"
[ ! -e "$APP/tmp/update.lock" ] || fail "--verify took the run lock"
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
