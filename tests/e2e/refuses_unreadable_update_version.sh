# The update's own VERSION must be a non-empty regular file that its owner may
# read, and hold every key with a valid release: otherwise the update is
# refused with code 7 (code 9 when only "unique" is missing, which is not
# logged) before anything is touched.
source "$(dirname "$0")/lib.bash"

# The update's VERSION as the analysis reads it, in the update directory (its
# mode, its kind): an appliance without a keyring, whose updater checks no
# signature first. A signed package's VERSION is read from the run's checked
# copy (the scenarios of signed packages).
appliance app --model eight "${SMALL_FLASH[@]}" --no-keyring
package --model eight "${SMALL_FLASH[@]}" --unsigned
version="$UPD/VERSION"
cp "$version" "$E2E_WORK/VERSION.orig"
flash_before=$(flash_digest "$APP")
escaped_version=$(ere_quote "$version")

# change to the update's VERSION | code | system-log line (extended regex, or - for none)
cases=(
    "remove|7|^err: .* the file \[$escaped_version\]$"
    "empty|7|^err: .* the file \[$escaped_version\]$"
    "mode 0200|7|^err: .* the file \[$escaped_version\]$"
    "mode 0044|7|^err: .* the file \[$escaped_version\]$"
    "directory|7|^err: .* the file \[$escaped_version\]$"
    "drop unique|9|-"
    "drop majorversion|7|Fail to read new major version$"
    "drop minorversion|7|Fail to read new minor version$"
    "drop buildphase|7|Fail to read new build phase$"
    "drop buildnumber|7|Fail to read new build number$"
    "drop extractsize|7|Fail to get patch size$"
    "drop packageextractsize|7|Fail to get package size$"
    "set buildnumber 0|7|bad buildnumber or version of patch in \[$escaped_version\]: 0, 4, 0$"
    "set majorversion 0|7|bad buildnumber or version of patch in \[$escaped_version\]: 2300, 0, 0$"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r change code line <<< "$case"
    rm -rf "$version"
    cp "$E2E_WORK/VERSION.orig" "$version"
    read -r action key value <<< "$change"
    case $action in
        remove) rm "$version" ;;
        empty) : > "$version" ;;
        mode) chmod "$key" "$version" ;;
        directory) rm "$version" && mkdir "$version" ;;
        drop) drop_key "${version#"$APP"/}" "$key" ;;
        set) set_key "${version#"$APP"/}" "$key" "$value" ;;
    esac
    clear_reports

    run_updater
    expect_status "$code"
    expect_progress "A:-$code"
    if [ "$line" = "-" ]; then
        expect_no_syslog "the file ["
        expect_no_syslog "Fail to "
        expect_no_syslog "bad buildnumber"
    else
        expect_syslog_match "$line"
    fi
    expect_syslog_order "fail to analyze, error = $code" "Failed to accomplish the update! (errno = $code)"
    expect_log "Failed to accomplish the update! (errno = $code)"
    expect_no_log "Upgrade from version"
    expect_no_message
done
rm -rf "$version"
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
[ -e "$UPD/hda1.tgz" ] && [ -d "$UPD/packages" ] || fail "the update directory lost its archive or packages"
