# A group update (-g) installs without the compatibility analysis, without
# backing up the old partitions and without the system-migration copy: even
# a release that the analysis would refuse goes in. With no analysis the
# update's sizes are unknown, so the archive is moved rather than unpacked.
source "$(dirname "$0")/lib.bash"

appliance app --model eight "${SMALL_FLASH[@]}" --build 2200
# The installed release again, with other image bytes: refused without -g.
package --model eight "${SMALL_FLASH[@]}" --build 2200 --seed 1
cp "$UPD/hda1.tgz" "$E2E_WORK/hda1.tgz"

capture_progress
run_updater -g
collect_progress
expect_status 0
expect_writes_in_order A:0 A:10 P:0 P:10 P:20 P:60 P:100 C:0 C:70 C:100 R:0
expect_no_write A:100
for write in "${PROGRESS_WRITES[@]}"; do
    # The backup reports from P:30 on, before the patching starts at P:60.
    if [[ "$write" =~ ^P:([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 20 ] && [ "${BASH_REMATCH[1]}" -lt 60 ]; then
        fail "a backup was reported: ${PROGRESS_WRITES[*]}"
    fi
done

expect_no_syslog "orgBuildNumber"
expect_no_syslog "CheckPackageSize"
expect_no_log "Upgrade from version"
expect_log "Congratulation!! The update has been completed!!"
for pair in mtd0:RedBoot.msys mtd1:zImage mtd2:rd.bin mtd3:AllLib.tgz; do
    expect_partition_holds "$APP" "/dev/${pair%%:*}" "$UPD/${pair#*:}"
done
# No system-migration copy: the system partition was never mounted.
expect_no_syslog "/tmpRoot"
expect_no_syslog "System Migration"
expect_syslog "Bad parameters 0"
expect_syslog "Move hda1.tgz to QuilUpgrade.tar.gz"
cmp -s "$APP/volume1/QuilUpgrade.tar.gz" "$E2E_WORK/hda1.tgz" || fail "the archive was not moved to the volume"
[ -d "$APP/volume1/QuilUpgradePackages" ] || fail "the packages were not staged"
[ ! -e "$UPD/b@ckup" ] || fail "b@ckup exists"
