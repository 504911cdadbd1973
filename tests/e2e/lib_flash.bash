# Shared steps of the flash-engine scenarios, sourced after lib.bash: the
# partition layouts, reading the FIS directory straight from the partition
# bytes, byte-exact snapshots of the simulated flash, fault injection, and the
# boot partition of USB-boot appliances.

: "${FIS_LIST_BIN:?FIS_LIST_BIN must name fis-list}"

# The rows of the layouts: device, FIS name and image file, separated by ':'.
EIGHT_ROWS=(
    "/dev/mtd0:RedBoot:RedBoot.msys"
    "/dev/mtd1:zImage:zImage"
    "/dev/mtd2:rd.gz:rd.bin"
    "/dev/mtd3:AllLib.tgz:AllLib.tgz"
    "/dev/mtd4:vendor:vendor"
    "/dev/mtd5:quilcfg:quilcfg"
    "/dev/mtd6:RedBoot Config:RedBoot Config"
    "/dev/mtd7:FIS Directory:FIS Directory"
)
SIX_ROWS=(
    "/dev/mtd0:RedBoot:RedBoot.msys"
    "/dev/mtd1:zImage:zImage"
    "/dev/mtd2:rd.gz:rd.bin"
    "/dev/mtd3:vendor:vendor"
    "/dev/mtd4:RedBoot Config:RedBoot Config"
    "/dev/mtd5:FIS Directory:FIS Directory"
)

# A small flash keeps every run cheap.
SMALL_FLASH=(--flash-size 2M --erasesize 4K)

row_device() { echo "${1%%:*}"; }
row_name() { local rest=${1#*:}; echo "${rest%%:*}"; }
row_file() { echo "${1##*:}"; }

# The device of the FIS directory, as the appliance's mtd.conf names it.
fis_device() {
    sed -n 's/^fisdevice="\(.*\)"$/\1/p' "$1/sim/mtd.conf"
}

# fis_entries APP: one line "name|start|size|datalen" (decimal) per entry of
# the FIS directory, read from the bytes of its partition file; fails when the
# directory has no end marker.
fis_entries() {
    local file
    file="$1$(fis_device "$1")"
    local count=$(($(stat -c %s "$file") / 256)) i name start size datalen
    for ((i = 0; i < count; i++)); do
        if [ "$(od -A n -t u1 -j $((i * 256)) -N 1 "$file" | tr -d ' ')" = 255 ]; then
            return 0
        fi
        name=$(head -c $((i * 256 + 16)) "$file" | tail -c 16 | tr '\000' '\n' | head -n 1)
        read -r start _ size _ datalen < <(od -A n -w20 --endian=little -t u4 -j $((i * 256 + 16)) -N 20 "$file")
        printf '%s|%s|%s|%s\n' "$name" "$start" "$size" "$datalen"
    done
    return 1
}

# fis_entry APP NAME: "start size datalen" of the first entry of that name.
fis_entry() {
    local name start size datalen
    while IFS='|' read -r name start size datalen; do
        if [ "$name" = "$2" ]; then
            echo "$start $size $datalen"
            return 0
        fi
    done < <(fis_entries "$1")
    return 1
}

# expect_fis_entry APP NAME START SIZE DATALEN
expect_fis_entry() {
    local app=$1 name=$2 got
    got=$(fis_entry "$app" "$name") || fail "FIS directory has no entry [$name]"
    [ "$got" = "${*:3}" ] || fail "FIS entry [$name] is [$got], expected [${*:3}]"
}

# The FIS directory as fis-list reads it through the MTD layer of the
# appliance; this request also makes the model take in changed partition files.
fis_list() {
    "$FIS_LIST_BIN" --root "$1" "$(fis_device "$1")"
}

# expect_new_flash APP ROW...: every partition of the rows holds its image
# from the package (then erased bytes), and its FIS entry has the partition's
# recorded place and the image's length as data length.
expect_new_flash() {
    local app=$1 row device name file length entry
    shift
    for row in "$@"; do
        device=$(row_device "$row") name=$(row_name "$row") file=$(row_file "$row")
        expect_partition_holds "$app" "$device" "$UPD/$file"
        length=$(stat -c %s "$UPD/$file")
        entry=$(fis_entry "$app" "$name") || fail "FIS directory has no entry [$name]"
        [ "${entry##* }" = "$length" ] || fail "FIS entry [$name] has data length ${entry##* }, image has $length"
        [ "$(echo "$entry" | cut -d' ' -f2)" = "$(stat -c %s "$app$device")" ] ||
            fail "FIS entry [$name] size differs from the partition's length"
    done
}

# The model's record of where each partition lies, from its state file.
flash_geometry() {
    grep -E '^mtd[0-9]+\.(start|size)=' "$1/sim/mtd.state"
}

# flash_snapshot APP: digests of every partition file and of the chip image,
# and the partitions' places: two equal snapshots are byte-identical flashes.
flash_snapshot() {
    fis_list "$1" > /dev/null 2>&1 || true
    flash_digest "$1"
    (cd "$1/sim" && sha256sum flash.img)
    flash_geometry "$1"
}

# expect_same_flash SNAPSHOT APP WHAT: the flash is byte-identical to the
# snapshot; on a difference the partitions that differ are named.
expect_same_flash() {
    local now
    now=$(flash_snapshot "$2")
    if [ "$1" != "$now" ]; then
        diff <(echo "$1") <(echo "$now") >&2 || true
        fail "$3"
    fi
}

# add_fault APP LINE: one more line of the model's fault injection, e.g.
# add_fault "$APP" "erase /dev/mtd1 2 EIO".
add_fault() {
    local n=1
    [ -f "$1/sim/faults.conf" ] && n=$(($(grep -c . "$1/sim/faults.conf") + 1))
    printf 'f%d="%s"\n' "$n" "$2" >> "$1/sim/faults.conf"
}

# The requests of one kind (erase, write, geometry, fis) that the model has
# counted on a device.
model_requests() {
    local app=$1 device=$2 kind=$3 counts
    counts=$(sed -n "s/^${device#/dev/}\.requests=\"\(.*\)\"$/\1/p" "$app/sim/mtd.state")
    case $kind in
    erase) echo "$counts" | cut -d' ' -f1 ;;
    write) echo "$counts" | cut -d' ' -f2 ;;
    geometry) echo "$counts" | cut -d' ' -f3 ;;
    fis) echo "$counts" | cut -d' ' -f4 ;;
    esac
}

# write_requests FILE: how many writes of 16 KiB chunks an image takes.
write_requests() {
    local length
    length=$(stat -c %s "$1")
    echo $(((length + 16383) / 16384))
}

# --- USB-boot appliances -----------------------------------------------------

# Scenarios that mount run again in a mount namespace of their own
# (e2e_private_mounts); the work directory made before that is not needed.
flash_private_mounts() {
    [ -n "${E2E_IN_NAMESPACE:-}" ] || rmdir "$E2E_WORK" 2> /dev/null || true
    e2e_private_mounts "$@"
}

# Scenarios with a boot partition run in mount and IPC namespaces of their
# own: no mount leaks into the host, and the boot lock (a System V semaphore)
# of this run is not shared with any other test.
usb_private_namespace() {
    if [ -z "${E2E_IN_NAMESPACE:-}" ]; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "SKIP: $E2E_NAME needs root to mount"
            exit 77
        fi
        rmdir "$E2E_WORK" 2> /dev/null || true
        E2E_IN_NAMESPACE=1 exec unshare --mount --ipc --propagation private bash "$0" "$@"
    fi
    e2e_private_mounts "$@"
}

# The value of the boot lock's semaphore: 1 when free.
boot_lock_value() {
    local id
    id=$(ipcs -s | awk '$1 == "0x47707041" { print $2 }')
    [ -n "$id" ] || return 1
    ipcs -s -i "$id" | awk '$1 == "0" && NF >= 2 { print $2; exit }'
}

# expect_boot_released APP: the boot partition is not mounted, the install
# flag was dropped back to 0 and the boot lock is free.
expect_boot_released() {
    local app=$1 value
    ! grep -qF " $app/tmp/bootmnt " /proc/mounts || fail "the boot partition is still mounted"
    [ -z "$(losetup -j "$app/dev/quilboot2" 2> /dev/null)" ] || fail "a loop device still holds the boot partition"
    [ "$(cat "$app/proc/sys/kernel/quil_install_flag")" = 0 ] ||
        fail "install flag is [$(cat "$app/proc/sys/kernel/quil_install_flag")], expected 0"
    value=$(boot_lock_value) || fail "the boot lock was never created"
    [ "$value" = 1 ] || fail "the boot lock's value is [$value], expected 1 (free)"
}

# boot_view APP: mounts the boot partition read-only at $E2E_WORK/bootview
# (a mount of the scenario's own namespace); boot_view_end removes it.
boot_view() {
    mkdir -p "$E2E_WORK/bootview"
    mount -o ro,loop "$1/dev/quilboot2" "$E2E_WORK/bootview" || fail "cannot mount the boot partition to look at it"
}
boot_view_end() {
    umount "$E2E_WORK/bootview"
}

# boot_files_copy APP DIR: copies the files of the boot partition into DIR.
boot_files_copy() {
    boot_view "$1"
    mkdir -p "$2"
    cp -a "$E2E_WORK/bootview/." "$2/"
    rm -rf "$2/lost+found"
    boot_view_end
}

# expect_boot_files APP DIR WHAT: the boot partition holds exactly the files
# of DIR, byte for byte.
expect_boot_files() {
    local now="$E2E_WORK/boot-now"
    rm -rf "$now"
    boot_files_copy "$1" "$now"
    diff -r "$2" "$now" > /dev/null || {
        diff -r "$2" "$now" >&2 || true
        fail "$3"
    }
}

# The flash engine reported no failure of its own (the system-migration copy,
# which finds no system on the simulated disks, logs its own).
expect_no_engine_failure() {
    local lines
    lines=$(grep -E '\(\) fail|counts failed|fail to (patch|backup|get|initialize|resize)|parameter error|unknown partition|error: \(|compare file|UPDTRollBack' \
        "$APP/var/log/messages" || true)
    [ -z "$lines" ] || fail "the engine reported failures: $lines"
}

# flip_byte FILE OFFSET: inverts the bits of one byte in place.
flip_byte() {
    local value
    value=$(od -A n -t u1 -j "$2" -N 1 "$1" | tr -d ' ')
    [ -n "$value" ] || fail "$1 has no byte at offset $2"
    # shellcheck disable=SC2059
    printf "\\x$(printf '%02x' $((255 - value)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# fis_entry_bytes NAME START SIZE DATALEN: one 256-byte FIS directory entry in
# the boot loader's format (name NUL-padded to 16 bytes, integers
# little-endian, the rest zero).
fis_entry_bytes() {
    perl -e 'print pack("a16 V V V V V x220", @ARGV)' "$1" "$2" 0 "$3" 0 "$4"
}

# add_partition APP NAME SIZE FILL: before the model first runs, appends a
# partition of SIZE bytes to the end of the flash: a FIS entry in place of the
# directory's end marker and the partition file (bytes FILL, e.g. '\125'). It
# is the highest partition by address, so it gets the next device number.
add_partition() {
    local app=$1 name=$2 size=$3 fill=$4
    [ ! -e "$app/sim/mtd.state" ] || fail "add_partition must run before the flash model's first request"
    local dir
    dir="$app$(fis_device "$app")"
    local entries end=0 start size_of line
    entries=$(fis_entries "$app") || fail "no FIS end marker"
    while IFS='|' read -r _ start size_of _; do
        [ $((start + size_of)) -gt "$end" ] && end=$((start + size_of))
    done <<< "$entries"
    local count
    count=$(echo "$entries" | wc -l)
    fis_entry_bytes "$name" "$end" "$size" "$size" |
        dd of="$dir" bs=256 seek="$count" conv=notrunc status=none
    head -c "$size" /dev/zero | tr '\000' "$fill" > "$app/dev/mtd$count"
    line=$(fis_entry "$app" "$name") || fail "the new entry [$name] cannot be read back"
    [ "$line" = "$end $size $size" ] || fail "the new entry [$name] reads back as [$line]"
}

# rename_fis_entry APP OLD NEW: before the model first runs, renames an entry
# of the FIS directory (NEW at most 15 characters).
rename_fis_entry() {
    local app=$1 dir index=0 name found=
    [ ! -e "$app/sim/mtd.state" ] || fail "rename_fis_entry must run before the flash model's first request"
    dir="$app$(fis_device "$app")"
    while IFS='|' read -r name _; do
        if [ "$name" = "$2" ]; then
            found=1
            break
        fi
        index=$((index + 1))
    done < <(fis_entries "$app")
    [ -n "$found" ] || fail "no FIS entry [$2]"
    perl -e 'print pack("a16", $ARGV[0])' "$3" | dd of="$dir" bs=1 seek=$((index * 256)) conv=notrunc status=none
}

# --- The fault matrix ---------------------------------------------------------
#
# One prepared eight-partition appliance (small flash, a package that
# rewrites every partition, the boot loader included) is copied afresh for
# every case; the case injects its faults and runs the updater with -r (no
# analysis and no system-migration copy; backup and rollback as always, and
# the archive is moved instead of decompressed, so that a case stays cheap).
# Afterwards the flash must be byte-identical either to the flash of a
# fault-free run (all new) or to the flash before (all old).

MATRIX_RUN=0
MATRIX_NEW=0
MATRIX_OLD=0
MATRIX_MIXED=0
MATRIX_WRONG=()

# matrix_prepare: builds the prepared appliance and the two reference
# snapshots, MATRIX_OLD_FLASH and MATRIX_NEW_FLASH.
matrix_prepare() {
    appliance prepared --model eight "${SMALL_FLASH[@]}"
    package --model eight --appliance "$APP" --link
    MATRIX_PREPARED=$APP
    MATRIX_OLD_FLASH=$(flash_snapshot "$APP")
    matrix_copy reference
    run_updater -r /volume1
    expect_status 0
    expect_progress "R:0"
    expect_new_flash "$APP" "${EIGHT_ROWS[@]}"
    expect_no_engine_failure
    MATRIX_NEW_FLASH=$(flash_snapshot "$APP")
    [ "$MATRIX_NEW_FLASH" != "$MATRIX_OLD_FLASH" ] || fail "a fault-free run left the flash as it was"
    rm -rf "$APP"
}

# matrix_copy NAME: a fresh copy of the prepared appliance becomes APP.
matrix_copy() {
    APP="$E2E_WORK/$1"
    rm -rf "$APP"
    cp -a "$MATRIX_PREPARED" "$APP"
    UPD="$APP/volume1/upd@te"
}

# matrix_image_writes FILE: the 16 KiB writes of one complete attempt.
matrix_image_writes() {
    write_requests "$MATRIX_PREPARED/volume1/upd@te/$1"
}

# matrix_case LABEL EXPECT SYSLOG FAULT...: one case. EXPECT is "new" (a
# retry succeeded) or "old" (rolled back); SYSLOG is a text the system log
# must show (the attempt that succeeded, or why the patch gave up).
matrix_case() {
    local label=$1 expect=$2 text=$3 fault outcome
    shift 3
    MATRIX_RUN=$((MATRIX_RUN + 1))
    matrix_copy "case"
    for fault in "$@"; do
        add_fault "$APP" "$fault"
    done
    run_updater -r /volume1
    outcome=$(matrix_outcome)
    case $outcome in
    new) MATRIX_NEW=$((MATRIX_NEW + 1)) ;;
    old) MATRIX_OLD=$((MATRIX_OLD + 1)) ;;
    *)
        MATRIX_MIXED=$((MATRIX_MIXED + 1))
        echo "MIXED: $label: the flash holds neither all new nor all old images" >&2
        diff <(echo "$MATRIX_OLD_FLASH") <(flash_snapshot "$APP") | sed 's/^/  vs old: /' >&2 || true
        ;;
    esac
    local problem
    set +e
    problem=$(matrix_check "$expect" "$outcome" "$text" 2>&1)
    set -e
    if [ -n "$problem" ]; then
        MATRIX_WRONG+=("$label: $problem")
        echo "WRONG: $label: $problem" >&2
        tail -n 12 "$APP/var/log/messages" | sed 's/^/  /' >&2
    fi
}

# new, old or mixed.
matrix_outcome() {
    local now
    now=$(flash_snapshot "$APP")
    if [ "$now" = "$MATRIX_NEW_FLASH" ]; then
        echo new
    elif [ "$now" = "$MATRIX_OLD_FLASH" ]; then
        echo old
    else
        echo mixed
    fi
}

# Prints what is wrong with a case, nothing when all is right.
matrix_check() {
    local expect=$1 outcome=$2 text=$3 line
    [ "$outcome" = "$expect" ] || echo "flash is $outcome, expected $expect"
    line=$(progress_line "$APP" | tr -d ' ')
    if [ "$expect" = new ]; then
        [ "$STATUS" -eq 0 ] || echo "exit status $STATUS, expected 0"
        [ "$line" = "R:0:" ] || echo "progress [$line], expected R:0"
        matrix_logged "Congratulation!! The update has been completed!!" || echo "update log lacks the completion"
    else
        [ "$STATUS" -eq 20 ] || echo "exit status $STATUS, expected 20"
        [ "$line" = "P:-20:" ] || echo "progress [$line], expected P:-20"
        grep -qF "fail to patch new binaries!!" "$APP/var/log/messages" || echo "no patch failure logged"
        matrix_logged "Failed to accomplish the update! (errno = 20)" || echo "update log lacks the failure"
    fi
    grep -qF -- "$text" "$APP/var/log/messages" || echo "system log lacks [$text]"
    ! grep -qF "UPDTRollBack() fail" "$APP/var/log/messages" || echo "the rollback failed"
    [ ! -e "$UPD/b@ckup" ] || echo "b@ckup was left behind"
}

# Whether the update log has a line with exactly that message.
matrix_logged() {
    cut -f2- "$APP/var/log/quilupdate.log" 2> /dev/null | grep -qxF "$1"
}

# Prints the figures; fails on any mixed flash or any case that ended
# otherwise than expected.
matrix_report() {
    echo "cases run: $MATRIX_RUN, all-new: $MATRIX_NEW, all-old: $MATRIX_OLD, mixed: $MATRIX_MIXED"
    [ "$MATRIX_RUN" -gt 0 ] || fail "no case ran"
    [ "$MATRIX_MIXED" -eq 0 ] || fail "$MATRIX_MIXED cases left a mix of old and new images"
    [ "${#MATRIX_WRONG[@]}" -eq 0 ] || fail "${#MATRIX_WRONG[@]} cases ended otherwise than expected: ${MATRIX_WRONG[*]}"
}

# usb_old_files APP: keeps a copy of the boot partition's files in
# $E2E_WORK/boot-old (call before the run).
usb_old_files() {
    rm -rf "$E2E_WORK/boot-old"
    boot_files_copy "$1" "$E2E_WORK/boot-old"
}

# expect_boot_unchanged APP: the boot partition holds its old files.
expect_boot_unchanged() {
    expect_boot_files "$1" "$E2E_WORK/boot-old" "the boot partition's files changed"
}

# expect_boot_verifies APP: the boot partition verifies against its own
# checksum list (checksum-list on the appliance, with its cksum).
expect_boot_verifies() {
    local view="$1/tmp/bootcheck" result
    mkdir -p "$view"
    mount -o ro,loop "$1/dev/quilboot2" "$view" || fail "cannot mount the boot partition to verify it"
    result=$(UPDATER_ROOT="$1" "$CHECKSUM_LIST_BIN" verify /tmp/bootcheck 2>&1) || true
    umount "$view"
    rmdir "$view"
    [ "${result%% *}" = 0x0000 ] || fail "the boot partition does not verify against its list: $result"
}
