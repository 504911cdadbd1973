# The boot loader is rewritten as soon as one byte differs between the
# partition and the package's image filled up with erased bytes: a byte of the
# image itself, or a byte of the partition's tail that is not erased.
source "$(dirname "$0")/lib.bash"
source "$(dirname "$0")/lib_flash.bash"

# case name, file whose byte is changed (image or partition), offset
cases=(
    "image_byte:image:1000"
    "partition_tail:partition:tail"
)

for case in "${cases[@]}"; do
    IFS=: read -r label where offset <<< "$case"
    appliance "$label" --model eight "${SMALL_FLASH[@]}"
    package --model eight --appliance "$APP" --link --same-bootloader-as "$APP"
    read -r _ _ datalen <<< "$(fis_entry "$APP" RedBoot)"
    if [ "$where" = image ]; then
        flip_byte "$UPD/RedBoot.msys" "$offset"
        resign_package
    else
        # Before the model first runs, the partition file is the flash.
        flip_byte "$APP/dev/mtd0" $((datalen + 10))
    fi

    run_updater
    expect_status 0
    expect_progress "R:0"
    expect_log "Congratulation!! The update has been completed!!"
    expect_no_syslog "Skipping RedBoot.msys"
    expect_syslog "PATCHINFO: part[RedBoot] file[RedBoot.msys] start = [0x00000000] size[0x65536] datalen=[0x0000A000] nblock[10] balance[6] fneedupdate[1]"
    expect_syslog_order "Try to Erase MTD Partition(/dev/mtd0), [0/3]" "UPDTDoPatch: Finish updating [RedBoot]"
    expect_no_engine_failure
    [ "$(model_requests "$APP" /dev/mtd0 erase)" = 1 ] || fail "$label: /dev/mtd0 was not erased once"
    # The partition holds the package's image, then erased bytes only.
    expect_new_flash "$APP" "${EIGHT_ROWS[@]}"
    [ ! -e "$APP/tmp/imgbuff.tmp" ] || fail "$label: the padded copy was left in /tmp"
done
