# The fault matrix, write failures: for every partition, 1, 2 or 3 attempts
# fail at a write (the first attempt at its first chunk, the second at its
# last, the third at its middle one; a failed attempt makes no further
# writes). One or two failed attempts end with all new images, three with all
# old images after the rollback. Never a mix.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

matrix_prepare
for row in "${EIGHT_ROWS[@]}"; do
    device=$(row_device "$row") name=$(row_name "$row")
    w=$(matrix_image_writes "$(row_file "$row")")
    chunks=(1 "$w" $(((w + 1) / 2)))
    faults=()
    done_writes=0
    for k in 1 2 3; do
        done_writes=$((done_writes + chunks[k - 1]))
        faults+=("write $device $done_writes EIO")
        if [ "$k" -lt 3 ]; then
            matrix_case "$name: $k attempts fail to write" new "Try to Write MTD Partition($device), [$k/3]" "${faults[@]}"
        else
            matrix_case "$name: 3 attempts fail to write" old "Try to Update [$device] 3 counts failed ..." "${faults[@]}"
        fi
    done
done
matrix_report
