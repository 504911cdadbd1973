# An update without a system archive (hda1.tgz) still finishes stage C: it
# writes C:0, C:70 and C:100, stages nothing but the packages and succeeds
# (R:0, then the final line R:0).
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight "${SMALL_FLASH[@]}" --without hda1.tgz
cp -a "$UPD/packages" "$E2E_WORK/packages"

capture_progress
run_updater
collect_progress
expect_status 0
[ "$(writes_from C)" = "C:0 C:70 C:100 R:0 R:0" ] || fail "stage C wrote $(writes_from C)"
expect_log "Congratulation!! The update has been completed!!"
expect_no_syslog "Decompress hda1.tgz"
expect_no_syslog "Move hda1.tgz"
expect_no_syslog "Fail to move/extract"
[ ! -e "$APP/volume1/QuilUpgrade.tar" ] && [ ! -e "$APP/volume1/QuilUpgrade.tar.gz" ] || fail "an archive was staged"
diff -r "$APP/volume1/QuilUpgradePackages" "$E2E_WORK/packages" > /dev/null || fail "the packages were not staged"
[ ! -e "$UPD/packages" ] || fail "the packages directory stayed"
