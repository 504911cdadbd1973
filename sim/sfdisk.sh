#!/bin/sh
# The appliance's sfdisk, for a simulated appliance (installed as
# DIR/sbin/sfdisk). It answers the partition query
#     sfdisk -l -uS -N<n> <disk>
# with one line "<device> <start> <end> <sectors> <id> Linux" (sectors of 512
# bytes, the id in hexadecimal) taken from the appliance's table
# DIR/sim/partitions.conf, whose lines read "N START SECTORS ID" ("#" starts a
# comment). Without -N it lists every partition. The same table serves every
# disk; the device is named after the disk's last path component. A partition
# that the table lacks prints nothing and exits 1.
root=$(cd "$(dirname "$0")/.." && pwd) || exit 1
table="$root/sim/partitions.conf"

number=
disk=
for arg in "$@"; do
    case "$arg" in
    -N*) number=${arg#-N} ;;
    -*) ;;
    *) disk=$arg ;;
    esac
done
[ -n "$disk" ] && [ -r "$table" ] || exit 1
name=${disk##*/}

found=1
while read -r n start sectors id rest; do
    case "$n" in
    '' | \#*) continue ;;
    esac
    if [ -z "$number" ] || [ "$n" = "$number" ]; then
        printf '/dev/%s%s %s %s %s %s Linux\n' "$name" "$n" "$start" $((start + sectors - 1)) "$sectors" "$id"
        found=0
    fi
done <"$table"
exit $found
