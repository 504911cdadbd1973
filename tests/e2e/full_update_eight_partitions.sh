# A full update of an eight-partition flash appliance: every partition holds
# exactly its new image afterwards, the FIS directory describes them, the
# system archive and the packages are staged, and the backup is gone.
source "$(dirname "$0")/lib.bash"

appliance app --model eight
package --model eight
before=$(flash_state "$APP")

run_updater
expect_status 0
expect_progress "R:0"
expect_log "Start of the update..."
expect_log "Upgrade from version 4.0.0.2200 to version 4.0.0.2300"
expect_log "Congratulation!! The update has been completed!!"
expect_syslog "This is not junior, gszDevMtdPartition=[/dev/mtd7]"
expect_no_syslog "Failed to accomplish the update!"
expect_no_message

for pair in mtd0:RedBoot.msys mtd1:zImage mtd2:rd.bin mtd3:AllLib.tgz mtd4:vendor mtd5:quilcfg "mtd6:RedBoot Config"; do
    expect_partition_holds "$APP" "/dev/${pair%%:*}" "$UPD/${pair#*:}"
done
after=$(flash_state "$APP")
[ "$before" != "$after" ] || fail "the flash did not change"

[ ! -e "$UPD/b@ckup" ] || fail "b@ckup was left behind"
[ -f "$APP/volume1/QuilUpgrade.tar.gz" ] || [ -f "$APP/volume1/QuilUpgrade.tar" ] || fail "no staged archive"
[ -d "$APP/volume1/QuilUpgradePackages" ] || fail "packages were not staged"

# The FIS directory (/dev/mtd7, rewritten too) describes the new images: each
# entry keeps its place and carries its image's length.
source "$(dirname "$0")/lib_flash.bash"
expect_new_flash "$APP" "${EIGHT_ROWS[@]}"
places() { sed -E 's/ +[^ ]+ +[^ ]+$//'; }
[ "$(echo "$before" | places)" = "$(echo "$after" | places)" ] ||
    fail "partitions moved"
expect_no_engine_failure
