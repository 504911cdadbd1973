# The fault matrix, requests that are not retried: for every partition, its
# FIS entry rewrite (the n-th request on the FIS directory's device, made once
# the partition's data is verified) or its placement fails once. The patch
# stops at once and the rollback brings back all old images and FIS entries.
# Never a mix.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

matrix_prepare
n=0
for row in "${EIGHT_ROWS[@]}"; do
    device=$(row_device "$row") name=$(row_name "$row")
    n=$((n + 1))
    matrix_case "$name: FIS entry rewrite fails" old "UPDTDoPatch: QUILMTDModifyFISEntry() fail" "fis /dev/mtd7 $n EIO"
    matrix_case "$name: placement fails" old "UPDTDoPatch: QUILMTDModifyPartitionSize() fail" "geometry $device 1 EBUSY"
done
matrix_report
