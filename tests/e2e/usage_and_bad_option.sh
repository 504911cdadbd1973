# -h (or --help) prints the banner and the usage and exits 0; an option the program does
# not know, or one without its argument, exits 255. Neither touches the
# update directory or the flash, though both have already written A:0 and
# "Start of the update...".
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}"
flash_before=$(flash_digest "$APP")
update_before=$(cd "$UPD" && find . -printf '%p %s %T@\n' | sort)

usage=(
    "updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]"
    " -g: for group update"
    " -c: Do configuration upgrade"
    " -p: version file path for '-c' option "
    " -v: specify an avaible volume for upgrade task."
    " -x: decompress hda1.tgz to QuilUpgrade.tar, default to mv hda1.tgz to QuilUpgrade.tar.gz"
    " -d: specify an upd@ter path and check version of system on disk."
    " --verify dir: check the signature and files of the update in dir against the keyring, install nothing."
)

# arguments | status
cases=(
    "-h|0"
    "--help|0"
    "-g --help|0"
    "-g -v /volume1 -h|0"
    "-z|255"
    "-g -q|255"
    "-v|255"
    "-x -c|255"
)
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r arguments status <<< "$case"
    read -r -a argv <<< "$arguments"
    clear_reports

    run_updater "${argv[@]}"
    expect_status "$status"
    expect_progress "A:0"
    expect_log "Start of the update..."
    expect_no_log "Failed to accomplish the update!"
    expect_no_syslog "This is not junior" # the update mode did not run
    if [ "$status" = 0 ]; then
        # The banner (a text, the year 2012, a text), then the usage lines.
        mapfile -t printed < "$E2E_WORK/updater.out"
        [ "${#printed[@]}" -eq 9 ] || fail "printed ${#printed[@]} lines, expected the banner and 8 usage lines"
        [[ "${printed[0]}" =~ ^.{19}2012.{36}$ ]] || fail "banner [${printed[0]}]"
        for i in "${!usage[@]}"; do
            [ "${printed[$((i + 1))]}" = "${usage[$i]}" ] || fail "usage line $((i + 1)) is [${printed[$((i + 1))]}]"
        done
        expect_no_syslog "invalid option"
    else
        expect_syslog "updater: invalid option [?]"
        [ "$(grep -c "invalid option" "$APP/var/log/messages")" -eq 1 ] || fail "one complaint expected"
    fi
done
[ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
[ "$(cd "$UPD" && find . -printf '%p %s %T@\n' | sort)" = "$update_before" ] || fail "the update directory changed"
