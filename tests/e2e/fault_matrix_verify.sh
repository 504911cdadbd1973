# The fault matrix, verification failures: for every partition, 1, 2 or 3
# attempts write one corrupted byte (the first attempt in its first chunk,
# the second in the last byte of its last chunk, the third in its middle
# chunk), so that reading back finds a difference. One or two failed attempts
# end with all new images, three with all old images after the rollback.
# Never a mix.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

matrix_prepare
for row in "${EIGHT_ROWS[@]}"; do
    device=$(row_device "$row") name=$(row_name "$row")
    w=$(matrix_image_writes "$(row_file "$row")")
    # chunk within the attempt, byte within that write
    corruptions=("1 0" "$w 16383" "$(((w + 1) / 2)) 100")
    faults=()
    for k in 1 2 3; do
        read -r chunk offset <<< "${corruptions[k - 1]}"
        # Every attempt writes all its chunks before it verifies.
        faults+=("corrupt $device $(((k - 1) * w + chunk)) $offset")
        if [ "$k" -lt 3 ]; then
            matrix_case "$name: $k attempts fail to verify" new "Try to Verify MTD Partition($device), [$k/3]" "${faults[@]}"
        else
            matrix_case "$name: 3 attempts fail to verify" old "Try to Update [$device] 3 counts failed ..." "${faults[@]}"
        fi
    done
done
matrix_report
