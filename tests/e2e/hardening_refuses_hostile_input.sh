# Numbers, files and values that the updater refuses before it touches the
# flash: sizes in the update's VERSION that do not fit (they would overflow
# the space checks), option arguments longer than their buffers (they would
# be cut to another file or volume), a volume that is not mounted, and a
# version file that is a device or a FIFO (endless or blocking reads).
source "$(dirname "$0")/lib.bash"

# The update's VERSION as the analysis reads it, in the update directory: an
# appliance without a keyring, whose updater checks no signature first.
appliance app --model eight "${SMALL_FLASH[@]}" --no-keyring
package --model eight "${SMALL_FLASH[@]}" --unsigned
version="$UPD/VERSION"
cp "$version" "$E2E_WORK/VERSION.orig"
flash_before=$(flash_digest "$APP")
expect_flash_untouched() {
    [ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
    [ ! -e "$UPD/b@ckup" ] || fail "a backup was made"
}

# VERSION key and value | code
size_cases=(
    "extractsize 9223372036854775000|7"
    "packageextractsize 9223372036854775000|7"
    "packageextractsize 4611686018427387904|7"
    "extractsize 99999999999999999999999|7"
    "extractsize -9223372036854775808|7"
)
for case in "${size_cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r change code <<< "$case"
    read -r key value <<< "$change"
    cp "$E2E_WORK/VERSION.orig" "$version"
    sed -i "s/^$key=.*/$key=\"$value\"/" "$version"
    grep -q "^$key=\"$value\"" "$version" || fail "VERSION was not changed"
    clear_reports
    run_updater
    expect_status "$code"
    expect_progress "A:-$code"
    expect_syslog "bad extractsize or packageextractsize of patch in [$version]"
    expect_flash_untouched
done
cp "$E2E_WORK/VERSION.orig" "$version"

# Option arguments one character longer than their buffers hold.
long31=/$(printf 'v%.0s' {1..31})
long127=/$(printf 'p%.0s' {1..127})
long63=$(printf 'e%.0s' {1..64})
# arguments | option letter
long_cases=(
    "-v $long31|v"
    "-r $long31|r"
    "-d $long31|d"
    "-c before_service_start -p $long127|p"
    "-c $long63|c"
)
for case in "${long_cases[@]}"; do
    E2E_CASE=${case:0:40}
    IFS='|' read -r arguments letter <<< "$case"
    read -r -a argv <<< "$arguments"
    clear_reports
    run_updater "${argv[@]}"
    expect_status 255
    expect_syslog "updater: argument of option [$letter] is too long"
    grep -qF " -v: specify an avaible volume for upgrade task." "$E2E_WORK/updater.out" || fail "no usage printed"
    expect_no_syslog "This is not junior"
    expect_no_syslog "Original version number before upgrade"
    expect_flash_untouched
done
# One character less is taken (and then fails for its own reasons).
clear_reports
run_updater -c before_service_start -p "${long127:0:127}"
expect_status 255
expect_syslog "failed to get buildnumber from ${long127:0:127}"

# A volume that is not mounted is refused by the analysis.
E2E_CASE="unmounted volume"
clear_reports
run_updater -v /volume9
expect_status 16
expect_progress "A:-16"
expect_syslog "the volume [/volume9] for the update is not mounted for writing"
expect_message "The volume chosen for the update is not available. Please choose a mounted volume."
expect_flash_untouched

# A version file that is a device or a FIFO is refused at once.
mkdir -p "$APP/prev"
ln -s /dev/zero "$APP/prev/zero"
mkfifo "$APP/prev/fifo"
for file in /prev/zero /prev/fifo; do
    E2E_CASE=$file
    clear_reports
    set +e
    UPDATER_ROOT="$APP" timeout 30 "$UPD/updater" -c before_service_start -p "$file" > "$E2E_WORK/updater.out" 2>&1
    STATUS=$?
    set -e
    [ "$STATUS" -ne 124 ] || fail "reading $file did not end"
    expect_status 255
    expect_syslog "failed to get buildnumber from $file"
done
