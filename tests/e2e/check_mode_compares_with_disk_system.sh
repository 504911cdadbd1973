# The check mode (-d DIR), used by the network installer, compares the update
# in DIR with the system on the disks, mounted at /tmpRoot: the same build is
# allowed, an older one refused (10); blank disks have nothing to protect (0);
# disks that cannot be mounted give 5. Outside a network install it refuses
# to run (255). It changes nothing and leaves nothing mounted.
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

# appliance options | change to the update | status | system-log line | update-log line
cases=(
    "--network-install --disk-system blank|-|0|-|-"
    "--network-install --disk-system installed --disk-build 2300|-|0|orgBuildNumber = 2300, newBuildNumber=2300|Upgrade from version 4.0.0.2300 to version 4.0.0.2300"
    "--network-install --disk-system installed --disk-build 2100 --disk-version 3.2|-|0|orgBuildNumber = 2100, newBuildNumber=2300|Upgrade from version 3.2.0.2100 to version 4.0.0.2300"
    "--network-install --disk-system installed --disk-build 2400|-|10|orgBuildNumber = 2400, newBuildNumber=2300|-"
    "--network-install --disk-system installed --disk-build 2100|no VERSION|7|the file [|-"
    "--network-install|-|5|fail to mount root partition at /tmpRoot|-"
    "--disk-system installed --disk-build 2100|-|255|Bad parameters: is network install: 0|-"
)
index=0
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r options change status syslog_line log_line <<< "$case"
    read -r -a argv <<< "$options"
    index=$((index + 1))
    appliance "app$index" --model eight "${SMALL_FLASH[@]}" "${argv[@]}"
    package --model eight "${SMALL_FLASH[@]}"
    if [ "$change" = "no VERSION" ]; then
        rm "$UPD/VERSION"
    fi
    flash_before=$(flash_digest "$APP")

    run_updater -d /volume1/upd@te
    expect_status "$status"
    expect_progress "A:0" # the check mode reports through its exit status only
    if [ "$syslog_line" != "-" ]; then
        expect_syslog "$syslog_line"
    fi
    if [ "$log_line" != "-" ]; then
        expect_log "$log_line"
    else
        expect_no_log "Upgrade from version"
    fi
    expect_log "Start of the update..."
    expect_no_log "Failed to accomplish the update!"
    expect_no_syslog "This is not junior" # the update mode did not run
    if [ "$status" = 255 ]; then
        expect_no_syslog "mount root partition"
    fi
    expect_no_message
    expect_not_mounted /tmpRoot
    [ "$(flash_digest "$APP")" = "$flash_before" ] || fail "the flash changed"
    [ -f "$UPD/hda1.tgz" ] && [ -d "$UPD/packages" ] || fail "the update directory changed"
done
