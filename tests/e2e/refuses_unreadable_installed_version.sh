# The installed release is read from /etc.defaults/VERSION and the model from
# "unique" in /etc.defaults/quilinfo.conf. A key that cannot be read, or a
# record that is not valid (build number 0, version below 1.0), refuses the
# update before anything is touched: code 6, or 8 for the model.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
cp "$APP/etc.defaults/VERSION" "$E2E_WORK/VERSION.orig"
cp "$APP/etc.defaults/quilinfo.conf" "$E2E_WORK/quilinfo.conf.orig"
flash_before=$(flash_digest "$APP")

# change to the installed files | code | system-log line (extended regex)
cases=(
    "drop etc.defaults/VERSION majorversion|6|fail to read major version in /+etc\.defaults/VERSION$"
    "drop etc.defaults/VERSION minorversion|6|fail to read minor version in /+etc\.defaults/VERSION$"
    "drop etc.defaults/VERSION buildphase|6|fail to read buildphase in /+etc\.defaults/VERSION$"
    "drop etc.defaults/VERSION buildnumber|6|fail to read buildnumber in /+etc\.defaults/VERSION$"
    "remove etc.defaults/VERSION|6|fail to read major version in /+etc\.defaults/VERSION$"
    "set etc.defaults/VERSION buildnumber 0|6|bad buildnumber or version of system in \[/\]: 0, 4, 0$"
    "set etc.defaults/VERSION buildnumber abc|6|bad buildnumber or version of system in \[/\]: abc, 4, 0$"
    "set etc.defaults/VERSION buildnumber \"\"|6|bad buildnumber or version of system in \[/\]: , 4, 0$"
    "set etc.defaults/VERSION majorversion 0|6|bad buildnumber or version of system in \[/\]: 2200, 0, 0$"
    "drop etc.defaults/quilinfo.conf unique|8|fail to read company in /+etc\.defaults/quilinfo\.conf$"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r change code line <<< "$case"
    cp "$E2E_WORK/VERSION.orig" "$APP/etc.defaults/VERSION"
    cp "$E2E_WORK/quilinfo.conf.orig" "$APP/etc.defaults/quilinfo.conf"
    read -r action file key value <<< "$change"
    case $action in
        drop) drop_key "$file" "$key" ;;
        set) set_key "$file" "$key" "${value//\"/}" ;;
        remove) rm "$APP/$file" ;;
    esac
    clear_reports

    run_updater
    expect_status "$code"
    expect_progress "A:-$code"
    expect_syslog_match "$line"
    expect_syslog_order "fail to analyze, error = $code" "Failed to accomplish the update! (errno = $code)"
    expect_log "Failed to accomplish the update! (errno = $code)"
    expect_no_log "Upgrade from version"
    expect_no_message
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
[ ! -e "$APP/volume1/QuilUpgrade.tar" ] && [ ! -e "$APP/volume1/QuilUpgrade.tar.gz" ] || fail "something was staged"
