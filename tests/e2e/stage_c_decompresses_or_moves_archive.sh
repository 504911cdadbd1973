# Stage C stages the system archive on the volume: decompressed to
# QuilUpgrade.tar when the volume has room for extractsize +
# packageextractsize (or always with -x), otherwise moved as it is to
# QuilUpgrade.tar.gz. The packages directory becomes QuilUpgradePackages; a
# staged archive of the other form stays as it was.
source "$(dirname "$0")/lib.bash"
e2e_private_mounts "$@"

# options | room on the volume for extractsize + packageextractsize | staged as
cases=(
    "|exactly|QuilUpgrade.tar"
    "|1 KB short|QuilUpgrade.tar.gz"
    "-x|1 KB short|QuilUpgrade.tar"
)
index=0
for case in "${cases[@]}"; do
    E2E_CASE=$case
    IFS='|' read -r options room staged <<< "$case"
    read -r -a argv <<< "$options"
    index=$((index + 1))
    appliance "app$index" --model eight "${SMALL_FLASH[@]}" --volume-size 2M
    UPD="$APP/upd@te" # outside the volume, whose free space is measured
    package --model eight "${SMALL_FLASH[@]}"
    volume="$APP/volume1"
    # An archive staged earlier in the other form.
    if [ "$staged" = QuilUpgrade.tar ]; then other=QuilUpgrade.tar.gz; else other=QuilUpgrade.tar; fi
    echo "staged by an earlier update" > "$volume/$other"
    cp "$volume/$other" "$E2E_WORK/other"
    cp "$UPD/hda1.tgz" "$E2E_WORK/hda1.tgz"
    xz -cd "$UPD/hda1.tgz" > "$E2E_WORK/hda1.tar"
    cp -a "$UPD/packages" "$E2E_WORK/packages.$index"

    free_kb=$(($(stat -f -c '%a * %S' "$volume") >> 10))
    package_kb=$(get_key "${UPD#"$APP"/}/VERSION" packageextractsize)
    if [ "$room" = exactly ]; then need_kb=$free_kb; else need_kb=$((free_kb + 1)); fi
    set_key "${UPD#"$APP"/}/VERSION" extractsize $((need_kb - package_kb))

    run_updater "${argv[@]}"
    expect_status 0
    expect_progress "R:0"
    expect_log "Congratulation!! The update has been completed!!"
    if [ "$staged" = QuilUpgrade.tar ]; then
        expect_syslog "Decompress hda1.tgz to QuilUpgrade.tar"
        expect_no_syslog "Move hda1.tgz"
        cmp -s "$volume/QuilUpgrade.tar" "$E2E_WORK/hda1.tar" || fail "QuilUpgrade.tar is not the unpacked archive"
        cmp -s "$UPD/hda1.tgz" "$E2E_WORK/hda1.tgz" || fail "the archive did not stay in the update directory"
    else
        expect_syslog "Move hda1.tgz to QuilUpgrade.tar.gz"
        expect_no_syslog "Decompress"
        cmp -s "$volume/QuilUpgrade.tar.gz" "$E2E_WORK/hda1.tgz" || fail "QuilUpgrade.tar.gz is not the archive"
        [ ! -e "$UPD/hda1.tgz" ] || fail "the archive was not moved"
    fi
    cmp -s "$volume/$other" "$E2E_WORK/other" || fail "$other was touched"
    diff -r "$volume/QuilUpgradePackages" "$E2E_WORK/packages.$index" > /dev/null ||
        fail "QuilUpgradePackages does not hold the packages"
    [ ! -e "$UPD/packages" ] || fail "the packages directory stayed"
done
