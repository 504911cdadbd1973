#!/bin/sh
# The raw-I/O floor of a full update of an eight-partition flash: for every
# partition, the bytes the updater must move, moved by the plainest tools,
# and made as safe against a power cut as the updater must make them.
#
#   flash_files_floor.sh APPLIANCE FF_FILE
#
# With the package's images in APPLIANCE/volume1/upd@te: first every
# partition of APPLIANCE/dev/mtd0..7 is copied to a backup file, each synced
# to the disk, and the backup directory synced (a partition is erased only
# once the whole backup is safe: the updater's rollback needs it); then per
# partition fill it with 0xFF (the erase; FF_FILE holds at least a
# partition's worth of 0xFF bytes), write the image with 16 KiB blocks,
# compare the image with what the partition now holds.
set -eu
app=$1
ff=$2
upd="$app/volume1/upd@te"
bak="$upd/floor.bak"
mkdir -p "$bak"
for i in 0 1 2 3 4 5 6 7; do
    dd if="$app/dev/mtd$i" of="$bak/mtd$i" bs=16k conv=fsync status=none
done
sync "$bak"
i=0
for image in RedBoot.msys zImage rd.bin AllLib.tgz vendor quilcfg "RedBoot Config" "FIS Directory"; do
    dev="$app/dev/mtd$i"
    size=$(stat -c %s "$dev")
    dd if="$ff" of="$dev" bs=16k count=$((size / 16384)) conv=notrunc status=none
    dd if="$upd/$image" of="$dev" bs=16k conv=notrunc status=none
    cmp -s -n "$(stat -c %s "$upd/$image")" "$upd/$image" "$dev"
    i=$((i + 1))
done
