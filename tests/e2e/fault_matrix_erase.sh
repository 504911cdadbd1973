# The fault matrix, erase failures: for every partition of the eight-partition
# flash, its first 1, 2 or 3 erases fail. One or two failed attempts are
# retried and the flash ends with all new images; three end the patch and the
# rollback brings back all old images. Never a mix.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

matrix_prepare
for row in "${EIGHT_ROWS[@]}"; do
    device=$(row_device "$row") name=$(row_name "$row")
    faults=()
    for k in 1 2 3; do
        faults+=("erase $device $k EIO")
        if [ "$k" -lt 3 ]; then
            matrix_case "$name: $k erases fail" new "Try to Erase MTD Partition($device), [$k/3]" "${faults[@]}"
        else
            matrix_case "$name: 3 erases fail" old "Try to Update [$device] 3 counts failed ..." "${faults[@]}"
        fi
    done
done
matrix_report
