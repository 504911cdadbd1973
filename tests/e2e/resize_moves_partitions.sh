# A zImage two erase blocks longer than its partition: the plan borrows two
# blocks from the movable partition with the most to spare (AllLib.tgz, since
# rd.bin nearly fills rd.gz), zImage grows, rd.gz moves two blocks towards the
# end, AllLib.tgz starts two blocks later and is two blocks smaller. Every
# moved partition is rewritten at its new place, its FIS entry carries the new
# start and size, and the fixed partitions stay where they were.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
block=4096
read -r _ rd_size _ <<< "$(fis_entry "$APP" rd.gz)"
package --model eight --appliance "$APP" --link --grow zImage=2blocks --size rd.bin=$((rd_size - 2 * block))
[ ! -e "$UPD/FIS Directory" ] || fail "a package with a grown image should not carry a FIS directory"
declare -A old
for row in "${EIGHT_ROWS[@]}"; do
    old[$(row_name "$row")]=$(fis_entry "$APP" "$(row_name "$row")")
done

run_updater
expect_status 0
expect_progress "R:0"
expect_log "Congratulation!! The update has been completed!!"
expect_syslog "NEED RESIZE THE PARTITION"
expect_syslog "file [FIS Directory] not included in the patch package "
expect_no_engine_failure

# expected NAME START SIZE: the partition's new place, from its old one.
expected() {
    local name=$1 start size
    read -r start size _ <<< "${old[$name]}"
    echo "$((start + $2 * block)) $((size + $3 * block))"
}
declare -A want=(
    [RedBoot]=$(expected RedBoot 0 0)
    [zImage]=$(expected zImage 0 2)
    [rd.gz]=$(expected rd.gz 2 0)
    [AllLib.tgz]=$(expected AllLib.tgz 2 -2)
    [vendor]=$(expected vendor 0 0)
    [quilcfg]=$(expected quilcfg 0 0)
    ["RedBoot Config"]=$(expected "RedBoot Config" 0 0)
)
chip="$APP/sim/flash.img"
for row in "${EIGHT_ROWS[@]::7}"; do
    name=$(row_name "$row") device=$(row_device "$row") file="$UPD/$(row_file "$row")"
    read -r start size <<< "${want[$name]}"
    expect_fis_entry "$APP" "$name" "$start" "$size" "$(stat -c %s "$file")"
    # The model placed the partition there, and the chip holds the image at
    # that flash address (the chip's base is address 0 here).
    n=${device#/dev/mtd}
    grep -qx "mtd$n.start=\"$(printf '0x%08X' "$start")\"" "$APP/sim/mtd.state" || fail "$device is not at $start"
    grep -qx "mtd$n.size=\"$size\"" "$APP/sim/mtd.state" || fail "$device does not have $size bytes"
    cmp -s -n "$(stat -c %s "$file")" <(tail -c +$((start + 1)) "$chip") "$file" ||
        fail "the flash does not hold $(basename "$file") at $start"
    expect_partition_holds "$APP" "$device" "$file"
    [ "$(stat -c %s "$APP$device")" = "$size" ] || fail "$device is not $size bytes long"
done
expect_fis_entry "$APP" "FIS Directory" "${old[FIS Directory]}"
expect_syslog "UPDTDoPatch: skip updating [FIS Directory]"
# The partitions between the grown one and the donor were rewritten.
for name in zImage rd.gz AllLib.tgz; do
    expect_syslog "UPDTDoPatch: Finish updating [$name]"
done
