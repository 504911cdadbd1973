# Images that together need more erase blocks than the flash has: the plan
# counts the blocks of every image it would write, refuses with result 19 in
# stage P, and nothing on the flash changes.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

appliance app --model eight "${SMALL_FLASH[@]}"
package --model eight --appliance "$APP" --link --size rd.bin=3M
before=$(flash_snapshot "$APP")
total=0
# Only the images in the package count (it leaves out the FIS directory of a
# flash its images do not fit).
for row in "${EIGHT_ROWS[@]}"; do
    image="$UPD/$(row_file "$row")"
    [ -e "$image" ] && total=$((total + ($(stat -c %s "$image") + 4095) / 4096))
done
[ "$total" -gt 512 ] || fail "the package fits the flash ($total blocks)"

run_updater
expect_status 19
expect_progress "P:-19"
expect_log "Failed to accomplish the update! (errno = 19)"
expect_syslog "flashsize = 0x00200000, eraseblock = 0x00001000"
expect_syslog "the binary size exceeds flash size limit(total = $total)"
expect_syslog_order "the binary size exceeds flash size limit" "fail to initialize patch info "
expect_no_syslog "b@ckup"
expect_same_flash "$before" "$APP" "the flash changed although the plan failed"
