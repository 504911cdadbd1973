# A group update (-g) makes no backup and does not roll back: when rd.gz
# cannot be written, the flash stays as the failed patch left it. The boot
# loader and zImage hold their new images and FIS entries, rd.gz is erased
# (its last attempt failed at the first write) and keeps its old entry, and
# every later partition is untouched. No backup directory ever exists.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link --size zImage=300001
# A failed attempt makes one write, so the first writes of the three attempts
# are the first three writes.
for n in 1 2 3; do
    add_fault "$APP" "write /dev/mtd2 $n EIO"
done
mkdir "$E2E_WORK/old"
cp "$APP"/dev/mtd[0-9]* "$E2E_WORK/old/"
old_entries=$(fis_entries "$APP")

run_updater -g
expect_status 20
expect_progress "P:-20"
expect_log "Failed to accomplish the update! (errno = 20)"
expect_no_syslog "orgBuildNumber" # no analysis
expect_no_syslog "UPDTBackupOldPartition"
expect_no_syslog "UPDTRollBack"
expect_no_syslog "QUILMTDErasePartition(/dev/mtd"
expect_syslog_order "Try to Update [/dev/mtd2] 3 counts failed ..." "fail to patch new binaries!!" \
    "Turn on the reinstall library flag...!!" "UPDTBackupRemove("
[ ! -e "$UPD/b@ckup" ] || fail "a group update made a backup directory"

expect_new_flash "$APP" "${EIGHT_ROWS[@]::2}"
[ -z "$(tr -d '\377' < "$APP/dev/mtd2" | head -c 1)" ] || fail "/dev/mtd2 is not erased"
for n in 3 4 5 6; do
    cmp -s "$E2E_WORK/old/mtd$n" "$APP/dev/mtd$n" || fail "/dev/mtd$n changed"
done
new_entries=$(fis_entries "$APP")
[ "$(echo "$old_entries" | tail -n +3)" = "$(echo "$new_entries" | tail -n +3)" ] ||
    fail "FIS entries after zImage changed"
# Apart from the first two entries the directory's partition is unchanged.
cmp -s <(tail -c +513 "$E2E_WORK/old/mtd7") <(tail -c +513 "$APP/dev/mtd7") || fail "/dev/mtd7 changed beyond two entries"
